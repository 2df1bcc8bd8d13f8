/*
 * The user module in-process behind the real gateway: clients on loopback
 * log in, keep alive, get locked out, are checked against the IP lists by
 * the address the gateway saw, and manage accounts. A fake "alarm" module
 * takes the illegal-access alarm; a fake watcher takes the offline events.
 * The platform clock is virtual: keep-alive and lock times are advanced,
 * never slept through.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>
#include <string>

#include "platform/bp/bp_sys.h"
#include "src/net/net_cfg.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/frame/core_stop.h"
#include "src/frame/core_text.h"
#include "src/frame/user_func.h"
#include "src/vmp_msg/vmp_msg_user.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/support/mt_client.h"

namespace {

// The limit handed to the client's Call and Bind. It is separate from the virtual platform clock
// that Advance moves.
constexpr uint32_t kMs = 5000;

// Builds the account element of a login. The struct starts zeroed and snprintf cuts text that is
// too long for its field, so both strings end in a terminator whatever the caller passes.
VMP_LOGIN_ACCOUNT_S Account(const char *pszUser, const char *pszPwd)
{
    VMP_LOGIN_ACCOUNT_S st{};
    snprintf(st.szUserName, sizeof(st.szUserName), "%s", pszUser);
    snprintf(st.szPassword, sizeof(st.szPassword), "%s", pszPwd);
    return st;
}

// Builds the address a client states about itself in a login. The tests vary it to show when that
// statement counts and when the address the gateway saw is used instead. The helpers that return a
// value use EXPECT, because an ASSERT can only stand in a function returning void.
VMP_SERVER_ADDR_S ClaimedAddr(const char *pszAddr)
{
    VMP_SERVER_ADDR_S st{};
    EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, &st.stAddr));
    st.u16Port = 1;
    return st;
}

// Builds one entry of an IP list, with both ends given as text. Type 1 is the kind the lists are
// judged by in these tests; entries made with type 2 are expected to be ignored by the check, the
// query and the maintenance output.
VMP_IP_AUTH_ADDR_S Range(const std::string &strBegin, const std::string &strEnd, uint32_t u32Type = 1)
{
    VMP_IP_AUTH_ADDR_S st{};
    st.u32AddrType = u32Type;
    snprintf(st.szBeginAddr, sizeof(st.szBeginAddr), "%s", strBegin.c_str());
    snprintf(st.szEndAddr, sizeof(st.szEndAddr), "%s", strEnd.c_str());
    return st;
}

/* An IPv4 address of this host other than loopback, in host order; 0 when
 * there is none. A client connecting to it reaches the gateway from a
 * non-loopback address, which the gateway does not trust to speak for
 * itself (the traffic still never leaves the host). */
uint32_t HostAddr()
{
    struct ifaddrs *pstList = nullptr;
    if (getifaddrs(&pstList) != 0)
        return 0;
    uint32_t u32Addr = 0;
    // Stops at the first match. An interface may have no address at all, so the pointer is tested
    // before the family, and the family before the cast to an IPv4 address. The result is turned
    // to host order so that the callers can add or subtract one to get a neighbouring address.
    for (struct ifaddrs *p = pstList; p != nullptr && u32Addr == 0; p = p->ifa_next)
        if (p->ifa_addr != nullptr && p->ifa_addr->sa_family == AF_INET && (p->ifa_flags & IFF_UP) != 0 &&
            (p->ifa_flags & IFF_LOOPBACK) == 0)
            u32Addr = ntohl(reinterpret_cast<struct sockaddr_in *>(p->ifa_addr)->sin_addr.s_addr);
    // The address was copied out as a number, so nothing points into the list any more when it is
    // released.
    freeifaddrs(pstList);
    return u32Addr;
}

// Writes a host-order address in dotted form, highest byte first: 0x0A000102 gives 10, 0, 1 and 2.
// It is the counterpart of HostAddr, which returns host order too.
std::string IpText(uint32_t u32Addr)
{
    return std::to_string(u32Addr >> 24) + "." + std::to_string((u32Addr >> 16) & 0xFF) + "." +
           std::to_string((u32Addr >> 8) & 0xFF) + "." + std::to_string(u32Addr & 0xFF);
}

/* What the servers' Basic check says of "user:password". */
uint32_t BasicCheck(const std::string &strText, uint32_t *pu32Dyn)
{
    // Base64 turns every 3 bytes into 4 characters, so up to 45 bytes of input give 60 characters
    // and leave room for the terminator. A longer user and password pair needs a bigger buffer.
    char szB64[64] = {};
    EXPECT_EQ(0u, CORE_Base64Encode(reinterpret_cast<const uint8_t *>(strText.data()),
                                    static_cast<uint32_t>(strText.size()), szB64));
    return USER_CheckBasic(szB64, pu32Dyn);
}

/* What the servers' Digest check says of a response made with pszPwd. */
uint32_t DigestCheck(const char *pszUser, const char *pszPwd)
{
    // The entity hash stays empty: with "auth" as the quality of protection the digest does not
    // cover a body.
    CORE_HASHHEX szHA1{}, szResp{}, szEntity{};
    EXPECT_EQ(0u, CORE_DigestCalcHA1("MD5", pszUser, "r", pszPwd, "abc", nullptr, szHA1));
    EXPECT_EQ(0u, CORE_DigestCalcResponse(szHA1, "abc", "00000001", "cn", "auth", "DESCRIBE", "rtsp://x/1",
                                          szEntity, szResp));
    // These values have to repeat the ones hashed above, or the right password would fail as well.
    // Mind the order: here it is protection, client nonce, count, while CORE_DigestCalcResponse
    // takes count, client nonce, protection.
    USER_DIGEST_S stCtx{pszUser, "r", "abc", "rtsp://x/1", szResp, "auth", "cn", "00000001"};
    uint32_t u32Dyn = 9;
    return USER_CheckDigest("DESCRIBE", &stCtx, &u32Dyn);
}

// Fixture that runs the user module between two fake modules and the gateway. Tests act as clients
// through the Login and Call helpers, move time with Advance, and then look at the answer frame,
// at what the fakes received, or directly at the module's in-process functions. Work in the module
// runs beside the test, so effects other than the answer itself are awaited with WaitUntil or
// WaitCount.
class UserEnv : public AdapterEnv {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        // Registers the record descriptions of the user module, the system values and the network
        // settings ahead of the base set-up. The tests write records such as the network address
        // later through Cfg_Set and Cfg_SetLen. A fatal failure here ends SetUp, and the test body
        // is then not run.
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, NET_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        // Both fakes exist before the user module starts, so an alarm or an offline event finds
        // its receiver from the first login on.
        m_pAlarm = &AddModule("alarm", FakeModule::Mode::Silent);
        m_pWatch = &AddModule("watcher", FakeModule::Mode::Echo);
        m_pWatch->TakeEvents(1, USER_EV_SYS_USER_OFFLINE);
        // The pointer is kept because the module's memory is released by hand in TearDown, and
        // because the hot-standby test addresses messages to its module id.
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        // Comes last, so that a client can only connect when the user module is already there to
        // answer a login.
        StartGateway();
    }
    void TearDown() override
    {
        BP_MT_ResetAll();
        AdapterEnv::TearDown();
        USER_ResetForTest();
        // Released after the base tear-down, because the module was registered with the
        // environment being taken down there. Its static state is reset before that, so the next
        // test starts without old logins or failure counts.
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
    }

    /* A login over a new connection from a local address of ours. */
    VmpFrame LoginFrom(const std::string &strFrom, const char *pszUser, const char *pszPwd)
    {
        // The client lives only for this call, so its connection is gone when the frame is
        // returned. That suits tests about failure counts, which depend on the source address and
        // outlast a connection.
        VmpClient stClient;
        EXPECT_TRUE(stClient.ConnectFrom(m_u16Port, strFrom.c_str())) << strFrom;
        return Login(stClient, pszUser, pszPwd);
    }
    /* A login over the gateway: the response frame. */
    VmpFrame Login(VmpClient &stClient, const char *pszUser, const char *pszPwd, uint8_t u8Kind = 0,
                   const char *pszClaim = "127.0.0.1")
    {
        // The common login: account, stated address and login type, in that order, with type 0 and
        // loopback as defaults. If no answer comes, the expectation fails and the returned frame
        // is empty. Tests that need a scrambled password or a digest build their own request and
        // add the extra element after the type.
        VMP_LOGIN_TYPE_S stKind{};
        stKind.u8LoginType = u8Kind;
        VmpFrame stRsp;
        EXPECT_TRUE(stClient.Call(VmpRequest(VMP_MSG_USER_LOGIN, stClient.NextSeq())
                                      .Ie(VMP_IE_LOGIN_ACCOUNT, Account(pszUser, pszPwd))
                                      .Ie(VMP_IE_SERVER_ADDR, ClaimedAddr(pszClaim))
                                      .Ie(VMP_IE_LOGIN_TYPE, stKind),
                                  &stRsp, kMs));
        return stRsp;
    }
    uint32_t LoginId(const VmpFrame &stRsp)
    {
        // Gives 0 when the answer carries no login element, as with a refusal. That cannot be
        // mistaken for a real login, since issued ids start at 1000.
        VMP_USER_LOG_INFO_S st{};
        return stRsp.IeAs(VMP_IE_USER_LOG, &st) ? st.u32LoginID : 0;
    }
    VMP_LOGIN_LOCK_INFO_S LockInfo(const VmpFrame &stRsp)
    {
        // Requires the lock element and fails the test when it is missing. Where a refusal must
        // not be counted, the tests look for the absence of the element with FindIe instead of
        // calling this.
        VMP_LOGIN_LOCK_INFO_S st{};
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_LOGIN_LOCK_INFO, &st));
        return st;
    }
    /* Logs the administrator in: its login id. */
    uint32_t AdminLogin(VmpClient &stClient)
    {
        // Uses EXPECT, so a failed login is reported here but the caller goes on with whatever id
        // LoginId finds, which may be 0.
        VmpFrame stRsp = Login(stClient, "admin", "123456");
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
        return LoginId(stRsp);
    }
    VmpFrame Call(VmpClient &stClient, const VmpRequest &stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(stClient.Call(stReq, &stRsp, kMs));
        return stRsp;
    }
    VmpFrame KeepAlive(VmpClient &stClient, uint32_t u32Id, const char *pszUser = "admin")
    {
        // The request names both the login id and the user. The module compares the two, so
        // passing another pszUser with a live id gives the refusal for a missing login.
        return Call(stClient, VmpRequest(VMP_MSG_USER_KEEP_ALIVE, stClient.NextSeq()).UserLog(u32Id, pszUser));
    }
    /* Adds an account with live view on the given channel bits only. */
    VmpFrame AddUser(VmpClient &stClient, uint32_t u32AdminId, const char *pszName, const char *pszPwd,
                     uint32_t u32LiveBits, uint8_t u8AuthA = 0)
    {
        // The account is created by the login u32AdminId, and the answer frame is returned
        // unjudged so that callers can test refusals too. An extended rights element is sent as
        // well, left at zero.
        VMP_USER_INFO_IE_S stInfo{};
        snprintf(stInfo.szUserName, sizeof(stInfo.szUserName), "%s", pszName);
        snprintf(stInfo.szPassword, sizeof(stInfo.szPassword), "%s", pszPwd);
        VMP_USER_AUTH_S stAuth{};
        stAuth.u8UserType = 1;
        stAuth.u8GlobalAuthA = u8AuthA;
        // Bit 0 stands for channel 1, bit 1 for channel 2 and so on: 0x2 grants live view on
        // channel 2 alone, 0xFFFF on channels 1 to 16.
        stAuth.u32LiveBits = u32LiveBits;
        VMP_USER_AUTH_EXT_S stExt{};
        return Call(stClient, VmpRequest(VMP_MSG_ADD_USER, stClient.NextSeq())
                                  .UserLog(u32AdminId)
                                  .Ie(VMP_IE_USER_INFO, stInfo)
                                  .Ie(VMP_IE_USER_AUTH, stAuth)
                                  .Ie(VMP_IE_USER_AUTH_EXT, stExt));
    }
    // Counts the offline events seen so far for one login. The watcher's list is not emptied
    // between calls, so the tests expect a total of exactly 1, which also catches an event raised
    // twice.
    size_t OfflineEvents(uint32_t u32LoginID)
    {
        size_t n = 0;
        for (const auto &vec : m_pWatch->Events()) {
            USER_OFFLINE_EV_S st{};
            // Shorter events are skipped rather than read past their end, and the copy avoids
            // reading the struct through a byte buffer of unknown alignment.
            if (vec.size() >= sizeof(st)) {
                memcpy(&st, vec.data(), sizeof(st));
                n += st.u32LoginID == u32LoginID ? 1 : 0;
            }
        }
        return n;
    }

    // Set from the references AddModule returns, so the environment keeps the fakes and TearDown
    // does not release them here.
    FakeModule *m_pAlarm = nullptr;
    FakeModule *m_pWatch = nullptr;
    // Created in SetUp and owned by the fixture. Null until then, and also when creation failed.
    CORE_MOD_S *m_pstUser = nullptr;
};

/* Every client login attempt, right or wrong, is a peer's password checked:
 * a start that fails after it keeps the configuration database it created
 * (the client may have changed a setting), where it would remove it
 * otherwise. */
TEST_F(UserEnv, ALoginAttemptMakesAFailedStartKeepTheDatabase)
{
    // Precondition of the test: only a database created in this run could be dropped at all, so
    // without it the last expectation in the loop would prove nothing.
    ASSERT_TRUE(Cfg_CreatedAtOpen());
    const struct {
        const char *pszUser;
        const char *pszPwd;
    } astCases[] = {{"admin", "123456"}, {"admin", "wrong"}, {"nobody", "x"}};
    for (const auto &st : astCases) {
        SCOPED_TRACE(std::string(st.pszUser) + "/" + st.pszPwd);
        // Read again for every case, so that an attempt of an earlier case cannot satisfy the
        // comparison of a later one. The cases cover an accepted password, a wrong one and an
        // unknown account.
        const uint64_t u64Before = USER_CredentialChecks();
        VmpClient stClient;
        ASSERT_TRUE(stClient.Connect(m_u16Port));
        (void)Login(stClient, st.pszUser, st.pszPwd);
        EXPECT_LT(u64Before, USER_CredentialChecks());
        EXPECT_FALSE(CORE_FailedStartDropsCfg());
    }
}

TEST_F(UserEnv, StoredPasswordLogsInAndOnlyALiveLoginMayBind)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    VmpFrame stRsp = Login(stClient, "admin", "123456");
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    const uint32_t u32Id = LoginId(stRsp);
    EXPECT_GE(u32Id, 1000u);
    // The inner id passes USER_CheckAuth without any account behind it, as CheckAuthCodes shows,
    // so a client must not be given it.
    EXPECT_NE(VMP_LOGIN_ID_INNER, u32Id);
    EXPECT_NE(nullptr, stRsp.FindIe(VMP_IE_DEV_ABILITY));
    VMP_U32_S stLocal{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_LOCAL_LOGIN, &stLocal));
    EXPECT_EQ(1u, stLocal.u32Value);
    /* Still the factory password: the client is told to change it. */
    VMP_U32_S stFactory{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_DEFAULT_PASSWD, &stFactory));
    EXPECT_EQ(1u, stFactory.u32Value);
    EXPECT_EQ(0u, USER_CheckLoginId(u32Id, "admin"));

    // An id that was not issued is refused with 105. The same connection may then still bind with
    // its real id, so the refusal does not spoil the connection.
    ASSERT_TRUE(stClient.Bind(u32Id + 1, &stRsp, kMs));
    EXPECT_EQ(105, stRsp.stHead.u16Status);
    ASSERT_TRUE(stClient.Bind(u32Id, &stRsp, kMs));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);

    /* Unknown user: not counted; "default": always refused and counted. */
    stRsp = Login(stClient, "nobody", "x");
    EXPECT_EQ(50802, stRsp.stHead.u16Status);
    EXPECT_EQ(nullptr, stRsp.FindIe(VMP_IE_LOGIN_LOCK_INFO));
    stRsp = Login(stClient, "default", "");
    EXPECT_EQ(50801, stRsp.stHead.u16Status);
    // Five failures are allowed, so the first counted one leaves 4. The account "nobody" before it
    // left no trace in any count.
    EXPECT_EQ(4, LockInfo(stRsp).u8TriesLeft);

    /* Logout ends the login with its offline event; a second logout
     * answers type 3 with status 0. */
    VMP_LOGIN_TYPE_S stKind{};
    stRsp = Call(stClient, VmpRequest(VMP_MSG_USER_LOGOUT, stClient.NextSeq()).UserLog(u32Id).Ie(VMP_IE_LOGIN_TYPE, stKind));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    // The event reaches the watcher on its own path, possibly after the client has its answer, so
    // it is awaited.
    EXPECT_TRUE(WaitUntil([&] { return OfflineEvents(u32Id) == 1; }));
    stRsp = Call(stClient, VmpRequest(VMP_MSG_USER_LOGOUT, stClient.NextSeq()).UserLog(u32Id).Ie(VMP_IE_LOGIN_TYPE, stKind));
    EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type);
    EXPECT_EQ(0, stRsp.stHead.u16Status);
}

TEST_F(UserEnv, FiveWrongPasswordsLockThePairForSixHundredSecondsAndRaiseOneAlarm)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    // The answer tells the tries left after this failure, so four attempts report 4, 3, 2 and 1.
    // The loop ends when the counter reaches 0, before the unsigned value could wrap. Each failure
    // reports a full 300 seconds as the time its count is kept.
    for (uint8_t u8Try = 4; u8Try >= 1; --u8Try) {
        SCOPED_TRACE(u8Try);
        VmpFrame stRsp = Login(stClient, "admin", "wrong");
        EXPECT_EQ(50801, stRsp.stHead.u16Status);
        EXPECT_EQ(u8Try, LockInfo(stRsp).u8TriesLeft);
        EXPECT_EQ(300, LockInfo(stRsp).u16SecsLeft);
    }
    // Four failures are not a lock yet; only the fifth one below changes this answer to 1.
    EXPECT_EQ(0u, USER_HasLockedIP());
    VmpFrame stRsp = Login(stClient, "admin", "wrong");
    EXPECT_EQ(50808, stRsp.stHead.u16Status);
    EXPECT_EQ(0, LockInfo(stRsp).u8TriesLeft);
    EXPECT_EQ(600, LockInfo(stRsp).u16SecsLeft);
    EXPECT_EQ(1u, USER_HasLockedIP());
    // The alarm is a message to another module, so it may arrive after the login was answered.
    ASSERT_TRUE(m_pAlarm->WaitCount(1));
    EXPECT_EQ(VMP_MSG_ALARM_REPORT, m_pAlarm->Head(0).u16Command);
    std::vector<uint8_t> vecBody = m_pAlarm->Body(0);
    VmpFrame stAlarm;
    stAlarm.vecBody = vecBody;
    // The fake keeps the head and the body of a message apart, while VmpParseFrame wants one run
    // of bytes. The two are joined here, head first.
    std::vector<uint8_t> vecAll(sizeof(BP_MSG_HEAD_S));
    BP_MSG_HEAD_S stHead = m_pAlarm->Head(0);
    stHead.u8ByteOrder = 0;
    // The parser needs a length that matches the bytes put behind the head, so it is set from the
    // body actually received.
    stHead.u32ContentLength = static_cast<uint32_t>(vecBody.size());
    memcpy(vecAll.data(), &stHead, sizeof(stHead));
    vecAll.insert(vecAll.end(), vecBody.begin(), vecBody.end());
    ASSERT_TRUE(VmpParseFrame(vecAll.data(), vecAll.size(), &stAlarm));
    VMP_ALARM_EVENT_S stEv{};
    ASSERT_TRUE(stAlarm.IeAs(5007, &stEv));
    EXPECT_EQ(404, stEv.u16AlarmType);
    EXPECT_EQ(16, stEv.stResCode.u8DevType);

    /* Locked: even the right password is refused with the seconds left,
     * and no new alarm. The 10-second tick counts the lock down (a late
     * tick fires once, so the clock moves one tick at a time). */
    uint16_t u16Left = 600;
    // Makes 59 rounds: the first expects 590 seconds left, the last expects 10. The lock is then
    // released by one more step after the loop.
    while (u16Left > 10) {
        Advance(10000);
        // The login is repeated until the tick has been handled. Repeating does no harm, because
        // an attempt during a lock neither restarts the time nor raises another alarm, which the
        // count after the loop confirms.
        ASSERT_TRUE(WaitUntil([&] {
            VmpFrame st = Login(stClient, "admin", "123456");
            return st.stHead.u16Status == 50808 && LockInfo(st).u16SecsLeft == u16Left - 10;
        })) << u16Left;
        u16Left -= 10;
    }
    EXPECT_EQ(1u, m_pAlarm->Count());
    Advance(10000);
    // Waits for the release to be processed before logging in, as the tick may still be on its way
    // when Advance returns.
    EXPECT_TRUE(WaitUntil([&] { return USER_HasLockedIP() == 0; }));
    stRsp = Login(stClient, "admin", "123456");
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
}

TEST_F(UserEnv, FourFailuresThenTheRightPasswordClearsTheCount)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    // Uses up four of the five tries, one short of a lock.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(50801, Login(stClient, "admin", "wrong").stHead.u16Status);
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, Login(stClient, "admin", "123456").stHead.u8Type);
    // Without clearing, this would be the fifth failure and answer 50808. A report of 4 tries left
    // shows that the accepted login started a fresh count.
    VmpFrame stRsp = Login(stClient, "admin", "wrong");
    EXPECT_EQ(4, LockInfo(stRsp).u8TriesLeft);
}

TEST_F(UserEnv, TheHundredTwentyNinthCountedLoginIsRefused)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    // Logins are counted one by one, even for the same account on the same connection. An ordinary
    // account does not reuse its login, unlike the backup account in the hot-standby test, so 128
    // of them fill the limit.
    for (int i = 0; i < 128; ++i) {
        VmpFrame stRsp = Login(stClient, "admin", "123456");
        ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << i;
    }
    // The password is right, so the code 50806 can only come from the number of logins.
    EXPECT_EQ(50806, Login(stClient, "admin", "123456").stHead.u16Status);
}

/* Failed logins count by the address a login really comes from: a table
 * that sources fill refuses new pairs, and never by resetting a count. */
TEST_F(UserEnv, AFullFailedLoginTableRefusesNewPairsAndNeverResetsACount)
{
    // Gives each index its own loopback address and keeps the last part between 1 and 200. Index 0
    // has third part 1 and last part 1; index 205 has 2 and 6.
    auto Addr = [](uint32_t i) { return "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(i % 200 + 1); };
    // Not a plain query: every call makes one failed login and so uses up a try of that address.
    auto Tries = [&](uint32_t i) { return LockInfo(LoginFrom(Addr(i), "admin", "wrong")).u8TriesLeft; };
    /* The attacker's pair counts, then a hundred other sources fill the
     * table, one pair each. */
    EXPECT_EQ(4, Tries(0));
    // The second failure makes index 0 recognisable: if its node were dropped and made anew later,
    // the count would start again at 4.
    EXPECT_EQ(3, Tries(0));
    // Together with index 0 this makes exactly USER_SE_MAX pairs, so the table is full when the
    // loop ends.
    for (uint32_t i = 1; i < USER_SE_MAX; ++i)
        ASSERT_EQ(4, Tries(i)) << i;

    /* Full: a new pair is refused before its password, whatever it is, and
     * no node makes room for it. */
    for (const char *pszPwd : {"123456", "wrong"}) {
        // Index USER_SE_MAX is the first address without a node. Both passwords must give the same
        // code, so the answer does not tell whether the password was right, and the missing lock
        // element shows that nothing was counted.
        VmpFrame stRsp = LoginFrom(Addr(USER_SE_MAX), "admin", pszPwd);
        EXPECT_EQ(50807, stRsp.stHead.u16Status) << pszPwd;
        EXPECT_EQ(nullptr, stRsp.FindIe(VMP_IE_LOGIN_LOCK_INFO));
    }
    /* The attacker's count goes on where it was and locks. */
    EXPECT_EQ(2, Tries(0));
    EXPECT_EQ(1, Tries(0));
    // The fifth failure of index 0, after 4, 3, 2 and 1 tries left. The lock works in a full table
    // because the pair already has its node.
    VmpFrame stRsp = LoginFrom(Addr(0), "admin", "wrong");
    EXPECT_EQ(50808, stRsp.stHead.u16Status);
    EXPECT_EQ(600, LockInfo(stRsp).u16SecsLeft);

    /* A pair with a node logs in as usual, and its node makes room. */
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, LoginFrom(Addr(5), "admin", "123456").stHead.u8Type);
    // Takes the single place index 5 gave up by logging in. The table is full again, which is why
    // the next new address is refused.
    EXPECT_EQ(4, Tries(USER_SE_MAX));
    EXPECT_EQ(50807, LoginFrom(Addr(USER_SE_MAX + 1), "admin", "wrong").stHead.u16Status);

    /* A clock jump fires the late tick once: the nodes whose 300 s ran out
     * are reclaimed before the table is judged full; the lock stays. */
    Advance(300000);
    // The address refused just before now gets a node, which needs an expired one to have been
    // taken out first.
    EXPECT_EQ(4, Tries(USER_SE_MAX + 1));
    // The right password is still refused: a lock lasts 600 seconds, so 300 seconds are not enough
    // to release it.
    EXPECT_EQ(50808, LoginFrom(Addr(0), "admin", "123456").stHead.u16Status);
}

/* The client address a login names is the client's own word: logins of one
 * source that name a new address each are one pair, which locks after five
 * failures; a client from another address logs in meanwhile. */
TEST_F(UserEnv, ClaimedAddressesOfOneSourceCountAsOnePair)
{
    VmpClient stAttacker;
    ASSERT_TRUE(stAttacker.ConnectFrom(m_u16Port, "127.0.0.1"));
    // A different stated address for each index, built like the source addresses in the test
    // above.
    auto Claim = [](uint32_t i) { return "10.9." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1); };
    // Runs one step beyond the table size. If the stated address made the pair, the attempts would
    // answer 4 tries left each time and in the end fill the table.
    for (uint32_t i = 0; i < USER_SE_MAX + 1; ++i) {
        SCOPED_TRACE(i);
        VmpFrame stRsp = Login(stAttacker, "admin", "wrong", 0, Claim(i).c_str());
        // Index 0 to 3 report 4, 3, 2 and 1 tries left. Index 4 is the fifth failure and locks;
        // from there on every attempt meets the lock with 0 tries left.
        ASSERT_EQ(i < 4 ? 50801 : 50808, stRsp.stHead.u16Status);
        ASSERT_EQ(i < 4 ? 4 - i : 0u, LockInfo(stRsp).u8TriesLeft);
    }
    /* One node, one alarm; the attacker's right password is locked out too. */
    const std::string strLocked = TestRunMt("run user LockedIPAddr");
    EXPECT_NE(std::string::npos, strLocked.find(" 0       admin               127.0.0.1       1         0")) << strLocked;
    EXPECT_EQ(std::string::npos, strLocked.find("\n 1       ")) << strLocked;
    EXPECT_EQ(std::string::npos, strLocked.find("10.9.")) << strLocked;
    ASSERT_TRUE(m_pAlarm->WaitCount(1));
    EXPECT_EQ(50808, Login(stAttacker, "admin", "123456", 0, "10.9.9.9").stHead.u16Status);

    VmpClient stUser;
    ASSERT_TRUE(stUser.ConnectFrom(m_u16Port, "127.0.0.2"));
    // The stated address is the one the locked source used in its first attempt. The login still
    // succeeds, so the lock does not follow a stated address.
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, Login(stUser, "admin", "123456", 0, "10.9.0.1").stHead.u8Type);
    EXPECT_EQ(1u, m_pAlarm->Count());
}

/* One source holds at most its share of the table, one node per account it
 * failed on, and forged datagram sources at most half of it: room stays for
 * the others. */
TEST_F(UserEnv, OneSourceAndDatagramLoginsHoldOnlyTheirShareOfTheTable)
{
    VmpClient stAdmin;
    ASSERT_TRUE(stAdmin.Connect(m_u16Port));
    const uint32_t u32Admin = AdminLogin(stAdmin);
    // One account more than a single source may hold nodes for, so the last one can be used to
    // test the limit.
    for (uint32_t i = 1; i <= USER_SE_PER_SOURCE + 1; ++i)
        ASSERT_EQ(BP_MSG_TYPE_RSP_OK,
                  AddUser(stAdmin, u32Admin, ("user" + std::to_string(i)).c_str(), "pw-1234", 1).stHead.u8Type);
    auto Name = [](uint32_t i) { return "user" + std::to_string(i); };
    // One failure on each account gives the source one node per account, until its share is used
    // up.
    for (uint32_t i = 1; i <= USER_SE_PER_SOURCE; ++i)
        ASSERT_EQ(4, LockInfo(LoginFrom("127.0.0.3", Name(i).c_str(), "wrong")).u8TriesLeft) << i;
    /* The source's share is used: a new pair of it is refused before its
     * password; its own pairs count on; another source has room. */
    const std::string strLast = Name(USER_SE_PER_SOURCE + 1);
    // The password is right, yet the answer is the one for a full table, because a new pair of
    // this source finds no place.
    EXPECT_EQ(50807, LoginFrom("127.0.0.3", strLast.c_str(), "pw-1234").stHead.u16Status);
    // A pair that has its node already keeps counting, so reaching the share does not stop a lock
    // from building up.
    EXPECT_EQ(3, LockInfo(LoginFrom("127.0.0.3", Name(1).c_str(), "wrong")).u8TriesLeft);
    // The same account from another source is a separate pair and gets its own node. The accepted
    // login on the next line clears that node again.
    EXPECT_EQ(4, LockInfo(LoginFrom("127.0.0.4", strLast.c_str(), "wrong")).u8TriesLeft);
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, LoginFrom("127.0.0.4", strLast.c_str(), "pw-1234").stHead.u8Type);

    /* Datagrams from as many sources as half the table; the next is
     * refused, a connection still gets a node and logs in. */
    auto UdpFrom = [](uint32_t i) { return "127.0.3." + std::to_string(i + 1); };
    // The bound is inclusive on purpose: the sources below USER_SE_DATAGRAM_MAX each get a node,
    // and the last round is the one refused with 50807. A new client per round gives every login
    // its own source address.
    for (uint32_t i = 0; i <= USER_SE_DATAGRAM_MAX; ++i) {
        SCOPED_TRACE(i);
        VmpClient stUdp;
        ASSERT_TRUE(stUdp.OpenUdpFrom(m_u16Port, UdpFrom(i).c_str()));
        VmpFrame stRsp = Login(stUdp, "admin", "wrong");
        ASSERT_EQ(i < USER_SE_DATAGRAM_MAX ? 50801 : 50807, stRsp.stHead.u16Status);
    }
    // Still counted, so the datagram limit leaves the rest of the table to connections.
    EXPECT_EQ(4, LockInfo(LoginFrom("127.0.0.5", "admin", "wrong")).u8TriesLeft);
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, LoginFrom("127.0.0.5", "admin", "123456").stHead.u8Type);
}

/* Only the gateway says where a login came from: a client's own source
 * element is refused before the user module sees it. */
TEST_F(UserEnv, AClientThatNamesItsOwnSourceIsRefused)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    // An element only the gateway is meant to add. It names an address different from the
    // connection's real one.
    ADPT_REQ_SOURCE_S stForged{};
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.0.0.1", &stForged.stAddr));
    stForged.u8Transport = ADPT_TRANSPORT_TCP;
    for (uint16_t u16Cmd : {VMP_MSG_USER_LOGIN, VMP_MSG_USER_KEEP_ALIVE}) {
        SCOPED_TRACE(u16Cmd);
        // The forged element stands first, and the request is turned down with 102 for both
        // commands, before the rest of the content is judged.
        VmpFrame stRsp = Call(stClient, VmpRequest(u16Cmd, stClient.NextSeq())
                                            .Ie(ADPT_IE_REQ_SOURCE, stForged)
                                            .Ie(VMP_IE_LOGIN_ACCOUNT, Account("admin", "wrong"))
                                            .Ie(VMP_IE_SERVER_ADDR, ClaimedAddr("127.0.0.1"))
                                            .Ie(VMP_IE_LOGIN_TYPE, VMP_LOGIN_TYPE_S{}));
        EXPECT_EQ(102, stRsp.stHead.u16Status);
    }
    // Uses the same account with a wrong password as the forged requests did. Had the forged login
    // been counted, fewer than 4 tries would be left.
    EXPECT_EQ(4, LockInfo(Login(stClient, "admin", "wrong")).u8TriesLeft) << "the forged logins were not counted";
}

TEST_F(UserEnv, TheScrambledPasswordOfAnAcceptedLoginBecomesThePlainPassword)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    const uint32_t u32Admin = AdminLogin(stClient);
    /* Added without a scrambled form: no plain password for the servers. */
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, AddUser(stClient, u32Admin, "op", "op-pass", 0x1).stHead.u8Type);
    // Logs in with one password and sends the scrambled form of another. Keeping the two apart
    // lets the test tell which of them ends up as the plain password.
    auto LoginWithCipher = [&](const char *pszPwd, const char *pszCipherOf) {
        VMP_LOGIN_CIPHER_S stCipher{};
        // The scrambled form is 20 numbers of 32 bits, so 80 bytes are copied into the element as
        // they lie in memory.
        uint32_t au32Vals[20] = {};
        EXPECT_EQ(0u, CORE_PwdScramble(pszCipherOf, 20, 20, au32Vals));
        memcpy(stCipher.szCipher, au32Vals, sizeof(au32Vals));
        VMP_LOGIN_TYPE_S stKind{};
        stKind.u8LoginType = 1;
        return Call(stClient, VmpRequest(VMP_MSG_USER_LOGIN, stClient.NextSeq())
                                  .Ie(VMP_IE_LOGIN_ACCOUNT, Account("op", pszPwd))
                                  .Ie(VMP_IE_SERVER_ADDR, ClaimedAddr("127.0.0.1"))
                                  .Ie(VMP_IE_LOGIN_TYPE, stKind)
                                  .Ie(VMP_IE_LOGIN_CIPHER, stCipher))
            .stHead.u8Type;
    };
    // Returns the stored text, or the code as text when it is refused. An empty password and a
    // refusal therefore cannot be confused.
    auto StoredPlain = [] {
        char szPlain[32] = {};
        uint32_t u32Ret = USER_GetUserPasswd("op", sizeof(szPlain), szPlain, 0, nullptr, nullptr);
        return u32Ret == 0 ? std::string(szPlain) : "code " + std::to_string(u32Ret);
    };
    auto Basic = [](const char *pszText) {
        uint32_t u32Dyn = 0;
        return BasicCheck(pszText, &u32Dyn);
    };
    auto Digest = [](const char *pszPwd) { return DigestCheck("op", pszPwd); };
    /* An empty plain password is nothing to check against: refused by both
     * checks and not handed to a server. */
    EXPECT_EQ("code 105", StoredPlain());
    EXPECT_EQ(105u, Basic("op:"));
    EXPECT_EQ(105u, Digest(""));
    /* A refused login changes nothing; an accepted one proved the account,
     * and its scrambled password becomes the plain one. */
    EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, LoginWithCipher("bad-pass", "guess"));
    EXPECT_EQ("code 105", StoredPlain());
    // The login proves itself with "op-pass", but the servers compare with "op-plain" from now on,
    // as the following checks show.
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, LoginWithCipher("op-pass", "op-plain"));
    EXPECT_EQ("op-plain", StoredPlain());
    EXPECT_EQ(0u, Basic("op:op-plain"));
    EXPECT_EQ(0u, Digest("op-plain"));
    // The empty password stays refused after a plain one is stored.
    EXPECT_EQ(105u, Basic("op:"));
}

TEST_F(UserEnv, KeepAliveKeepsALoginAndItsAbsenceEndsItAfterNinetySeconds)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    const uint32_t u32Id = AdminLogin(stClient);
    // Three steps of 80 seconds make 240 in total, well over the 90-second limit, so the login can
    // only survive if each keep-alive starts the time again.
    for (int i = 0; i < 3; ++i) {
        Advance(80000);
        VmpFrame stRsp = KeepAlive(stClient, u32Id);
        ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << i;
    }
    // A live id with another user's name is refused, but the login itself goes on: no offline
    // event follows.
    EXPECT_EQ(50800, KeepAlive(stClient, u32Id, "default").stHead.u16Status);
    EXPECT_EQ(0u, OfflineEvents(u32Id));
    // One second beyond the limit, counted from the last accepted keep-alive.
    Advance(91000);
    EXPECT_TRUE(WaitUntil([&] { return OfflineEvents(u32Id) == 1; }));
    /* The gateway closes a connection whose login ended and that stayed
     * idle a minute: the client comes back on a new one. */
    VmpClient stAgain;
    ASSERT_TRUE(stAgain.Connect(m_u16Port));
    EXPECT_EQ(50800, KeepAlive(stAgain, u32Id).stHead.u16Status);
    // The in-process check agrees with the gateway's answer, so a request handler also stops
    // accepting the old id.
    EXPECT_EQ(USER_ERR_NOT_LOGIN, USER_CheckAuth("admin", u32Id, nullptr, USER_AUTH_CONFIG));
}

TEST_F(UserEnv, IpListsJudgeTheAddressTheGatewaySaw)
{
    VmpClient stAdmin;
    ASSERT_TRUE(stAdmin.Connect(m_u16Port));
    const uint32_t u32Admin = AdminLogin(stAdmin);
    // Sends both lists in one request and returns the status. The mask says which lists are
    // replaced: 1 the black one, 2 the white one, 3 both. The method says which one is used: 0
    // neither, 1 the black one, 2 the white one. Every range becomes an element of its own.
    auto SetLists = [&](uint32_t u32Method, uint32_t u32Mask, const std::vector<VMP_IP_AUTH_ADDR_S> &vecBlack,
                        const std::vector<VMP_IP_AUTH_ADDR_S> &vecWhite) {
        VmpRequest stReq(VMP_MSG_SET_IP_AUTHORITY, stAdmin.NextSeq());
        stReq.UserLog(u32Admin).Ie(VMP_IE_IP_AUTH_METHOD, VMP_U32_S{u32Method}).Ie(VMP_IE_IP_AUTH_FLAGS, VMP_U32_S{u32Mask});
        for (const auto &st : vecBlack)
            stReq.Ie(VMP_IE_IP_BLACK_ADDR, st);
        for (const auto &st : vecWhite)
            stReq.Ie(VMP_IE_IP_WHITE_ADDR, st);
        return Call(stAdmin, stReq).stHead.u16Status;
    };
    /* A client from the host's own network address that claims 127.0.0.1
     * in its login. */
    const uint32_t u32Host = HostAddr();
    // Without such an address the gateway could not see a remote client, so the test is skipped
    // instead of failing.
    if (u32Host == 0)
        GTEST_SKIP() << "no non-loopback address on this host";
    const std::string strHost = IpText(u32Host);
    VmpClient stRemote;
    // Connecting to the host's own network address gives the connection that address as its
    // source, so the gateway does not take this client for a local one.
    ASSERT_TRUE(stRemote.Connect(m_u16Port, strHost.c_str()));

    struct CASE_S {
        const char *pszName;
        uint32_t u32Method;
        std::vector<VMP_IP_AUTH_ADDR_S> vecBlack;
        std::vector<VMP_IP_AUTH_ADDR_S> vecWhite;
        // The status expected for the remote client. The local administrator is expected to get in
        // every time.
        uint16_t u16Remote;
    };
    // The ranges lie just before, on and just after the host's address, which shows that both ends
    // belong to the range. A black entry for loopback does not hit the remote client although it
    // states that address. An empty white list lets no remote client in.
    const CASE_S astCases[] = {
        {"black range is the address", 1, {Range(strHost, strHost)}, {}, 50803},
        {"black range ends at it", 1, {Range(IpText(u32Host - 1), strHost)}, {}, 50803},
        {"black range ends before it", 1, {Range(IpText(u32Host - 2), IpText(u32Host - 1))}, {}, 0},
        {"black range starts after it", 1, {Range(IpText(u32Host + 1), IpText(u32Host + 2))}, {}, 0},
        {"black claimed address", 1, {Range("127.0.0.1", "127.0.0.1")}, {}, 0},
        {"black entry of another type is unused", 1, {Range(strHost, strHost, 2)}, {}, 0},
        {"empty white list", 2, {}, {}, 50803},
        {"white range holds it", 2, {}, {Range(strHost, IpText(u32Host + 1))}, 0},
        {"lists off", 0, {Range(strHost, strHost)}, {}, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // Mask 3 replaces both lists each time, so no case inherits entries from the one before.
        // The administrator can make this change under any list, because loopback is let in
        // regardless.
        ASSERT_EQ(0, SetLists(stCase.u32Method, 3, stCase.vecBlack, stCase.vecWhite));
        VmpFrame stRsp = Login(stRemote, "admin", "123456", 0, "127.0.0.1");
        EXPECT_EQ(stCase.u16Remote, stRsp.stHead.u16Status);
        /* 127.0.0.1 itself is always let in. */
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, Login(stAdmin, "admin", "123456").stHead.u8Type);
    }

    /* Mask 1 replaces only the black list; the query shows used entries. */
    ASSERT_EQ(0, SetLists(2, 3, {Range("10.0.0.1", "10.0.0.2")}, {Range("10.0.0.5", "10.0.0.6"), Range("1.1.1.1", "1.1.1.1", 2)}));
    // Changes the method to 3 and the black list only. The white ranges of the line above must
    // survive, and the query below checks both.
    ASSERT_EQ(0, SetLists(3, 1, {Range("10.0.0.3", "10.0.0.4")}, {}));
    VmpFrame stRsp = Call(stAdmin, VmpRequest(VMP_MSG_QRY_IP_AUTHORITY, stAdmin.NextSeq()).UserLog(u32Admin));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    VMP_U32_S stMethod{};
    // The answer carries the method in the flags element: the 3 expected here is the method last
    // set, not the mask, which was 1.
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_IP_AUTH_FLAGS, &stMethod));
    EXPECT_EQ(3u, stMethod.u32Value);
    VMP_IP_AUTH_ADDR_S stB{}, stW{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_IP_BLACK_ADDR, &stB));
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_IP_WHITE_ADDR, &stW));
    EXPECT_STREQ("10.0.0.3", stB.szBeginAddr);
    EXPECT_STREQ("10.0.0.5", stW.szBeginAddr);
    // Two white entries were stored, but the one of type 2 is not used and is left out of the
    // answer, so one is counted.
    size_t ulWhite = 0;
    for (const auto &stIe : stRsp.vecIes)
        ulWhite += stIe.u16Type == VMP_IE_IP_WHITE_ADDR ? 1 : 0;
    EXPECT_EQ(1u, ulWhite);

    /* 65 entries are refused; without a login the query is refused. */
    EXPECT_EQ(112, SetLists(1, 1, std::vector<VMP_IP_AUTH_ADDR_S>(65, Range("10.0.0.1", "10.0.0.1")), {}));
    EXPECT_EQ(105, Call(stAdmin, VmpRequest(VMP_MSG_QRY_IP_AUTHORITY, stAdmin.NextSeq())).stHead.u16Status);
}

TEST_F(UserEnv, AChannelRightHoldsOnItsChannelOnly)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    const uint32_t u32Admin = AdminLogin(stClient);
    // 0x2 is the bit of channel 2, so channels 1 and 3 on either side must be refused.
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, AddUser(stClient, u32Admin, "op", "op-pass", 0x2).stHead.u8Type);
    VmpFrame stRsp = Login(stClient, "op", "op-pass");
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    const uint32_t u32Op = LoginId(stRsp);
    for (uint8_t u8Chl : {1, 2, 3}) {
        SCOPED_TRACE(u8Chl);
        VMP_RES_CODE_S stRes{};
        stRes.u8DevType = 16;
        stRes.u8ResType = 1;
        stRes.u8ChlID = u8Chl;
        stRsp = Call(stClient, VmpRequest(VMP_MSG_CHECK_AUTH, stClient.NextSeq())
                                   .UserLog(u32Op, "op")
                                   .Ie(VMP_IE_RES_CODE, stRes)
                                   .Ie(VMP_IE_AUTH_TYPE, VMP_U32_S{USER_AUTH_LIVE}));
        // The request itself succeeds in every case; whether the right is held stands in the
        // result element. A caller that looked only at the message type would take a refusal for a
        // permission.
        ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
        VMP_U32_S stResult{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_AUTH_RESULT, &stResult));
        EXPECT_EQ(u8Chl == 2 ? 1u : 0u, stResult.u32Value);
        // The function the other modules call must come to the same verdict, but it answers with a
        // code, where 0 means allowed.
        EXPECT_EQ(u8Chl == 2 ? 0u : USER_ERR_NO_RIGHT, USER_CheckAuth("op", u32Op, &stRes, USER_AUTH_LIVE));
    }
    /* A module handler answers a missing right with its status: the
     * administrator's IP-list request passes, op's is refused. */
    stRsp = Call(stClient, VmpRequest(VMP_MSG_SET_IP_AUTHORITY, stClient.NextSeq())
                               .UserLog(u32Op, "op")
                               .Ie(VMP_IE_IP_AUTH_METHOD, VMP_U32_S{0})
                               .Ie(VMP_IE_IP_AUTH_FLAGS, VMP_U32_S{0}));
    // Method and mask are 0, so the request would change nothing even if it were let through.
    EXPECT_EQ(50803, stRsp.stHead.u16Status);
}

TEST_F(UserEnv, CheckAuthCodes)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    const uint32_t u32Admin = AdminLogin(stClient);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, AddUser(stClient, u32Admin, "op", "op-pass", 0x1).stHead.u8Type);
    VMP_RES_CODE_S stChl33{};
    stChl33.u8ChlID = 33; /* beyond the 16 channels' one rights record */
    VMP_RES_CODE_S stChl0{};
    struct CASE_S {
        const char *pszUser;
        uint32_t u32LoginID;
        const VMP_RES_CODE_S *pstRes;
        uint32_t u32Auth;
        uint32_t u32Want;
    };
    // The order of the checks can be read from the rows. An empty name fails even with the inner
    // id; the inner id passes for a name without an account; otherwise the account must exist,
    // then the login must belong to that name, then the right is judged. Login id 0 works for
    // "default", for live view on the channel resource but not for PTZ. An unknown right number,
    // 14, is refused even for the administrator.
    const CASE_S astCases[] = {
        {"", u32Admin, nullptr, USER_AUTH_CONFIG, 101},
        {"", VMP_LOGIN_ID_INNER, nullptr, USER_AUTH_CONFIG, 101},
        {"ghost", VMP_LOGIN_ID_INNER, nullptr, USER_AUTH_CONFIG, 0},
        {"ghost", u32Admin, nullptr, USER_AUTH_CONFIG, 50802},
        {"admin", u32Admin + 1, nullptr, USER_AUTH_CONFIG, 50800},
        {"op", u32Admin, nullptr, USER_AUTH_LIVE, 50800},
        {"admin", u32Admin, nullptr, USER_AUTH_CONFIG, 0},
        {"admin", u32Admin, nullptr, 14, 50803},
        {"admin", u32Admin, &stChl33, USER_AUTH_LIVE, 50803},
        {"default", 0, &stChl0, USER_AUTH_LIVE, 0},
        {"default", 0, nullptr, USER_AUTH_PTZ, 50803},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pszUser) + " " + std::to_string(stCase.u32Auth));
        EXPECT_EQ(stCase.u32Want, USER_CheckAuth(stCase.pszUser, stCase.u32LoginID, stCase.pstRes, stCase.u32Auth));
    }
    // Judges by account name alone, without a login: "op" has bit 0 and so channel 1, but not
    // channel 2.
    EXPECT_EQ(0u, USER_CheckChannelAuth("op", 1, USER_AUTH_LIVE));
    EXPECT_EQ(USER_ERR_NO_RIGHT, USER_CheckChannelAuth("op", 2, USER_AUTH_LIVE));
    EXPECT_EQ(USER_ERR_NO_USER, USER_CheckChannelAuth("ghost", 1, USER_AUTH_LIVE));
    // 999 lies below the smallest id that is issued, so it is a bad parameter with 102, not a
    // login that has ended.
    EXPECT_EQ(102u, USER_CheckLoginId(999, "admin"));
    USER_LOGIN_INFO_S stInfo{};
    ASSERT_EQ(0u, USER_FindLoginNodeById(u32Admin, &stInfo));
    EXPECT_STREQ("admin", stInfo.szUserName);
    EXPECT_EQ(u32Admin, stInfo.u32LoginID);
    EXPECT_EQ(USER_ERR_NOT_LOGIN, USER_FindLoginNodeById(u32Admin + 1, &stInfo));
}

/* Names are compared as they are stored (19 characters): a second name
 * that stores the same is refused and never replaces the first account;
 * a login under the long name is the stored account's. */
TEST_F(UserEnv, ANameThatStoresTheSameAsAnAccountIsRefused)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    const uint32_t u32Admin = AdminLogin(stClient);
    // The name has 22 characters, and the first 19 end with the "s". The second name differs only
    // after that point, so both are stored alike.
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, AddUser(stClient, u32Admin, "abcdefghijklmnopqrsXY1", "first-pw", 1).stHead.u8Type);
    EXPECT_EQ(50805, AddUser(stClient, u32Admin, "abcdefghijklmnopqrsZZ2", "second-pw", 1).stHead.u16Status);
    // The first name is exactly the stored one, the second has a character too many. Both reach
    // the first account, and only its password works, so the refused request left that password
    // alone.
    for (const char *pszName : {"abcdefghijklmnopqrs", "abcdefghijklmnopqrsZ"}) {
        SCOPED_TRACE(pszName);
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, Login(stClient, pszName, "first-pw").stHead.u8Type);
        EXPECT_EQ(50801, Login(stClient, pszName, "second-pw").stHead.u16Status);
    }
}

TEST_F(UserEnv, AccountsAreAddedQueriedModifiedAndDeleted)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    const uint32_t u32Admin = AdminLogin(stClient);
    /* Without a login 50800; a non-administrator 50803; a duplicate 50805. */
    EXPECT_EQ(50800, AddUser(stClient, u32Admin + 1, "x", "p", 1).stHead.u16Status);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, AddUser(stClient, u32Admin, "op", "op-pass", 0xFFFF).stHead.u8Type);
    EXPECT_EQ(50805, AddUser(stClient, u32Admin, "op", "other", 1).stHead.u16Status);
    VmpFrame stRsp = Login(stClient, "op", "op-pass");
    const uint32_t u32Op = LoginId(stRsp);
    // The tests below send requests in the name of this login, so going on with an id of 0 would
    // make no sense.
    ASSERT_NE(0u, u32Op);
    {
        VMP_USER_INFO_IE_S stInfo{};
        snprintf(stInfo.szUserName, sizeof(stInfo.szUserName), "x");
        VMP_USER_AUTH_S stAuth{};
        // "op" has a live login but no right to manage users, which gives 50803 and not 50800.
        stRsp = Call(stClient, VmpRequest(VMP_MSG_ADD_USER, stClient.NextSeq())
                                   .UserLog(u32Op, "op")
                                   .Ie(VMP_IE_USER_INFO, stInfo)
                                   .Ie(VMP_IE_USER_AUTH, stAuth));
        EXPECT_EQ(50803, stRsp.stHead.u16Status);
        /* IE 532 first: refused by the decoder. */
        stRsp = Call(stClient, VmpRequest(VMP_MSG_ADD_USER, stClient.NextSeq())
                                   .Ie(VMP_IE_USER_INFO, stInfo)
                                   .UserLog(u32Admin)
                                   .Ie(VMP_IE_USER_AUTH, stAuth));
        EXPECT_EQ(102, stRsp.stHead.u16Status);
    }

    /* The list for the administrator holds every account; for op its own. */
    auto ListNames = [&](uint32_t u32Id, const char *pszUser) {
        VmpFrame st = Call(stClient, VmpRequest(VMP_MSG_QRY_USERLIST, stClient.NextSeq()).UserLog(u32Id, pszUser));
        std::vector<std::string> vec;
        for (const auto &stIe : st.vecIes)
            if (stIe.u16Type == VMP_IE_USER_LIST_ITEM)
                vec.emplace_back(reinterpret_cast<const char *>(stIe.vecBody.data()));
        return vec;
    };
    EXPECT_EQ((std::vector<std::string>{"admin", "default", "op"}), ListNames(u32Admin, "admin"));
    EXPECT_EQ((std::vector<std::string>{"op"}), ListNames(u32Op, "op"));

    /* The query never answers a password. */
    VMP_USER_NAME_S stName{};
    snprintf(stName.szUserName, sizeof(stName.szUserName), "op");
    stRsp = Call(stClient, VmpRequest(VMP_MSG_QRY_USER, stClient.NextSeq()).UserLog(u32Admin).Ie(VMP_IE_USER_NAME, stName));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    VMP_USER_INFO_IE_S stGot{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_USER_INFO, &stGot));
    EXPECT_EQ('\0', stGot.szPassword[0]);
    VMP_USER_AUTH_S stAuthGot{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_USER_AUTH, &stAuthGot));
    // The rights come back as they were set when the account was added, although the password does
    // not.
    EXPECT_EQ(0xFFFFu, stAuthGot.u32LiveBits);
    VMP_USER_CIPHER_S stCipherGot{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_USER_CIPHER, &stCipherGot));
    EXPECT_EQ(0, stCipherGot.szCipher[0]);
    /* Without the user-management right the query is refused. */
    stRsp = Call(stClient, VmpRequest(VMP_MSG_QRY_USER, stClient.NextSeq()).UserLog(u32Op, "op").Ie(VMP_IE_USER_NAME, stName));
    EXPECT_EQ(50803, stRsp.stHead.u16Status);

    /* op changes its own password: the wrong old one is refused. */
    auto Modify = [&](uint32_t u32Id, const char *pszReq, const char *pszTarget, const char *pszOld,
                      const char *pszNew) {
        VMP_USER_INFO_IE_S stInfo{};
        snprintf(stInfo.szUserName, sizeof(stInfo.szUserName), "%s", pszTarget);
        snprintf(stInfo.szPassword, sizeof(stInfo.szPassword), "%s", pszOld);
        snprintf(stInfo.szNewPassword, sizeof(stInfo.szNewPassword), "%s", pszNew);
        VMP_USER_AUTH_S stAuth{};
        stAuth.u32LiveBits = 1;
        VMP_USER_AUTH_EXT_S stExt{};
        // The order of elements differs from the request that adds a user: here the rights come
        // before the login element. The decoder checks the order, so the two cannot be swapped at
        // will.
        return Call(stClient, VmpRequest(VMP_MSG_MODIFY_USER, stClient.NextSeq())
                                  .Ie(VMP_IE_USER_AUTH, stAuth)
                                  .UserLog(u32Id, pszReq)
                                  .Ie(VMP_IE_USER_INFO, stInfo)
                                  .Ie(VMP_IE_USER_AUTH_EXT, stExt))
            .stHead.u16Status;
    };
    EXPECT_EQ(50801, Modify(u32Op, "op", "op", "bad-old", "new-pass"));
    EXPECT_EQ(0, Modify(u32Op, "op", "op", "op-pass", "new-pass"));
    // The old password stops working at once, and the failed try is cleared by the accepted login
    // on the next line.
    EXPECT_EQ(50801, Login(stClient, "op", "op-pass").stHead.u16Status);
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, Login(stClient, "op", "new-pass").stHead.u8Type);
    /* The administrator changes op without the old password. */
    EXPECT_EQ(0, Modify(u32Admin, "admin", "op", "", "admin-set"));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, Login(stClient, "op", "admin-set").stHead.u8Type);

    /* Deleting: the administrator and "default" never; op with its logins. */
    auto Delete = [&](const char *pszTarget) {
        VMP_USER_NAME_S st{};
        snprintf(st.szUserName, sizeof(st.szUserName), "%s", pszTarget);
        return Call(stClient, VmpRequest(VMP_MSG_DELETE_USER, stClient.NextSeq()).UserLog(u32Admin).Ie(VMP_IE_USER_NAME, st))
            .stHead.u16Status;
    };
    EXPECT_EQ(50809, Delete("admin"));
    EXPECT_EQ(50809, Delete("default"));
    // These two failures leave a count behind on purpose. After the account is deleted and made
    // again, the first failure must report 4 tries left; with the old count it would be 2.
    EXPECT_EQ(4, LockInfo(Login(stClient, "op", "bad")).u8TriesLeft);
    EXPECT_EQ(3, LockInfo(Login(stClient, "op", "bad")).u8TriesLeft);
    EXPECT_EQ(0, Delete("op"));
    // The first login of "op" was still open, so deleting the account has to end it and tell the
    // watcher once.
    EXPECT_TRUE(WaitUntil([&] { return OfflineEvents(u32Op) == 1; }));
    EXPECT_EQ(50802, Login(stClient, "op", "admin-set").stHead.u16Status);
    EXPECT_EQ((std::vector<std::string>{"admin", "default"}), ListNames(u32Admin, "admin"));
    /* Its failed attempts went with it. */
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, AddUser(stClient, u32Admin, "op", "op-pass", 1).stHead.u8Type);
    EXPECT_EQ(4, LockInfo(Login(stClient, "op", "bad")).u8TriesLeft);
}

TEST_F(UserEnv, APortChangeEndsEveryLoginButThoseFromLoopbackOne)
{
    VmpClient stLocal;
    ASSERT_TRUE(stLocal.Connect(m_u16Port));
    const uint32_t u32Host = HostAddr();
    if (u32Host == 0)
        GTEST_SKIP() << "no non-loopback address on this host";
    VmpClient stRemote;
    ASSERT_TRUE(stRemote.Connect(m_u16Port, IpText(u32Host).c_str()));
    const uint32_t u32Local = AdminLogin(stLocal);
    /* The client message port and the HTTP port. */
    for (uint32_t u32Minor : {0x8000u, 0x400000u}) {
        SCOPED_TRACE(u32Minor);
        // States loopback as its address, yet its login is ended below, so the address the gateway
        // saw decides here as well.
        VmpFrame stRsp = Login(stRemote, "admin", "123456", 0, "127.0.0.1");
        ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
        const uint32_t u32Remote = LoginId(stRsp);
        const uint16_t u16NewPort = 7000;
        // The watcher fake plays the sender this time. The new port number is the event's content,
        // but only the logins are checked, not the port.
        ASSERT_EQ(0u, m_pWatch->RaiseEvent(1, u32Minor, &u16NewPort, sizeof(u16NewPort)));
        EXPECT_TRUE(WaitUntil([&] { return OfflineEvents(u32Remote) == 1; }));
        // Read after the remote login's event has arrived, so the change has been processed by
        // then.
        EXPECT_EQ(0u, OfflineEvents(u32Local));
        EXPECT_EQ(0u, USER_CheckLoginId(u32Local, "admin"));
        EXPECT_EQ(USER_ERR_NOT_LOGIN, USER_CheckLoginId(u32Remote, "admin"));
    }
}

TEST_F(UserEnv, KorviDigestLoginUsesItsHandleAsLoginId)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    // Logs the administrator in by digest. The handle serves twice: as the nonce of the digest
    // and, when accepted, as the login id. A response made for one handle therefore does not fit
    // another.
    auto Korvi = [&](const char *pszHandle, const char *pszPwd) {
        VMP_KORVI_LOGIN_S stK{};
        snprintf(stK.szUserName, sizeof(stK.szUserName), "admin");
        snprintf(stK.szRealm, sizeof(stK.szRealm), "nvr");
        snprintf(stK.szUri, sizeof(stK.szUri), "/login");
        snprintf(stK.szMethod, sizeof(stK.szMethod), "GET");
        snprintf(stK.szHandle, sizeof(stK.szHandle), "%s", pszHandle);
        CORE_HASHHEX szHA1{}, szResp{}, szEntity{};
        EXPECT_EQ(0u, CORE_DigestCalcHA1("MD5", "admin", "nvr", pszPwd, pszHandle, nullptr, szHA1));
        // Count, client nonce and protection are null, which selects the older digest form that
        // hashes only HA1, the nonce and HA2.
        EXPECT_EQ(0u, CORE_DigestCalcResponse(szHA1, pszHandle, nullptr, nullptr, nullptr, "GET", "/login", szEntity,
                                              szResp));
        // Copies the 32 hex digits of an MD5 response without a terminator; the struct was zeroed
        // before.
        memcpy(stK.szResponse, szResp, 32);
        VMP_LOGIN_TYPE_S stKind{};
        // Type 5 makes the module judge the digest. The account element still has to be there, but
        // its password, "ignored", does not matter.
        stKind.u8LoginType = 5;
        return Call(stClient, VmpRequest(VMP_MSG_USER_LOGIN, stClient.NextSeq())
                                  .Ie(VMP_IE_LOGIN_ACCOUNT, Account("admin", "ignored"))
                                  .Ie(VMP_IE_SERVER_ADDR, ClaimedAddr("127.0.0.1"))
                                  .Ie(VMP_IE_LOGIN_TYPE, stKind)
                                  .Ie(VMP_IE_KORVI_LOGIN, stK));
    };
    VmpFrame stRsp = Korvi("5000", "123456");
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    EXPECT_EQ(5000u, LoginId(stRsp));
    // The handle is still in use by the login above, so using it a second time is refused with
    // 50814 although the digest is right.
    EXPECT_EQ(50814, Korvi("5000", "123456").stHead.u16Status);
    // Below 1000 a handle cannot become a login id. The code 50805 is the one that stands for an
    // existing account elsewhere in these tests.
    EXPECT_EQ(50805, Korvi("999", "123456").stHead.u16Status);
    stRsp = Korvi("5001", "wrong");
    // A wrong digest answers 105 rather than 50801, but it counts as a failed password all the
    // same.
    EXPECT_EQ(105, stRsp.stHead.u16Status);
    EXPECT_EQ(4, LockInfo(stRsp).u8TriesLeft);
}

TEST_F(UserEnv, BasicAndDigestChecksOfTheServers)
{
    struct CASE_S {
        const char *pszText;
        uint32_t u32Want;
    };
    // Covers the right password, a wrong one, an unknown account and a text without the colon,
    // which is answered like a wrong password.
    const CASE_S astCases[] = {
        {"admin:123456", 0}, {"admin:12345", 105}, {"ghost:123456", 50802}, {"admin123456", 105}};
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszText);
        // Starts at a value the check does not produce here, so the 0 expected below proves that
        // the output was written, also on a refusal.
        uint32_t u32Dyn = 9;
        EXPECT_EQ(stCase.u32Want, BasicCheck(stCase.pszText, &u32Dyn));
        EXPECT_EQ(0u, u32Dyn);
    }
    for (const char *pszPwd : {"123456", "nope"}) {
        SCOPED_TRACE(pszPwd);
        EXPECT_EQ(strcmp(pszPwd, "123456") == 0 ? 0u : 105u, DigestCheck("admin", pszPwd));
    }
    char szPlain[32] = {};
    EXPECT_EQ(0u, USER_GetUserPasswd("admin", sizeof(szPlain), szPlain, 0, nullptr, nullptr));
    EXPECT_STREQ("123456", szPlain);
    // An unknown account gives 112 here, while the Basic check above answers 50802 for it.
    EXPECT_EQ(112u, USER_GetUserPasswd("ghost", sizeof(szPlain), szPlain, 0, nullptr, nullptr));
}

TEST_F(UserEnv, WeakPasswordIsToldAndOnlineUsersAreListed)
{
    /* The address the client reached is NIC 1's own: not a public one. */
    CFG_IP_ADDR_S stNic{};
    stNic.stIp.u16Prefix = 8;
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stNic.stIp.stAddr));
    ASSERT_EQ(0u, Cfg_SetLen(CFG_IP_ADDR_CMD, &stNic, sizeof(stNic)));
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    /* IE 697 with the scrambled weak password, IE 820 the address used. */
    VMP_LOGIN_CIPHER_S stCipher{};
    uint32_t au32Vals[20] = {};
    ASSERT_EQ(0u, CORE_PwdScramble("123456", 20, 20, au32Vals));
    memcpy(stCipher.szCipher, au32Vals, sizeof(au32Vals));
    VMP_LOGIN_DEV_ADDR_S stDev{};
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stDev.stDevAddr));
    VMP_LOGIN_TYPE_S stKind{};
    VmpFrame stRsp = Call(stClient, VmpRequest(VMP_MSG_USER_LOGIN, stClient.NextSeq())
                                        .Ie(VMP_IE_LOGIN_ACCOUNT, Account("admin", "123456"))
                                        .Ie(VMP_IE_SERVER_ADDR, ClaimedAddr("127.0.0.1"))
                                        .Ie(VMP_IE_LOGIN_TYPE, stKind)
                                        .Ie(VMP_IE_LOGIN_CIPHER, stCipher)
                                        .Ie(VMP_IE_LOGIN_DEV_ADDR, stDev));
    // The password is a weak one and is still accepted, because the client is on the local side.
    // The answer only tells the client about it, as the two elements below show.
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    VMP_U32_S stWeak{}, stLocal{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_WEAK_PASSWD, &stWeak));
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_LOCAL_LOGIN, &stLocal));
    EXPECT_EQ(1u, stWeak.u32Value);
    EXPECT_EQ(1u, stLocal.u32Value);
    const uint32_t u32Id = LoginId(stRsp);
    // A second login of the same account, made only so that the list has two entries.
    AdminLogin(stClient);

    stRsp = Call(stClient, VmpRequest(VMP_MSG_QRY_ONLINE_USER, stClient.NextSeq()).UserLog(u32Id));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    size_t ulNum = 0;
    // The list has one element per login, not per account: two administrator logins give two.
    for (const auto &stIe : stRsp.vecIes)
        ulNum += stIe.u16Type == VMP_IE_ONLINE_USER ? 1 : 0;
    EXPECT_EQ(2u, ulNum);
    /* From a client, a request without IE 2 is refused. */
    EXPECT_EQ(105, Call(stClient, VmpRequest(VMP_MSG_QRY_ONLINE_USER, stClient.NextSeq())).stHead.u16Status);
    EXPECT_EQ(105, Call(stClient, VmpRequest(VMP_MSG_QRY_USERLIST, stClient.NextSeq())).stHead.u16Status);
}

TEST_F(UserEnv, PasswordOfTheDayCountsOnlyWhileTheSettingOffersIt)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    const uint32_t u32Admin = AdminLogin(stClient);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, AddUser(stClient, u32Admin, "op", "op-pass", 0x1).stHead.u8Type);
    const uint32_t u32Op = LoginId(Login(stClient, "op", "op-pass"));
    ASSERT_NE(0u, u32Op);
    char szDay[BP_DAY_PASSWD_SIZE] = {};
    // Computed after the set-up from the serial text and the current day. The expected value comes
    // from the same platform function the test calls again after moving the date.
    ASSERT_EQ(0u, BP_GetNewEncryptPasswd4Today("NVRTEST0001", szDay));
    // Lets "op" change its own password, with the given text as the old one. The new password is
    // the same each time, so only the old one decides the result.
    auto ChangeOwn = [&](const char *pszOld) {
        VMP_USER_INFO_IE_S stInfo{};
        snprintf(stInfo.szUserName, sizeof(stInfo.szUserName), "op");
        snprintf(stInfo.szPassword, sizeof(stInfo.szPassword), "%s", pszOld);
        snprintf(stInfo.szNewPassword, sizeof(stInfo.szNewPassword), "op-new");
        VMP_USER_AUTH_S stAuth{};
        VMP_USER_AUTH_EXT_S stExt{};
        return Call(stClient, VmpRequest(VMP_MSG_MODIFY_USER, stClient.NextSeq())
                                  .UserLog(u32Op, "op")
                                  .Ie(VMP_IE_USER_INFO, stInfo)
                                  .Ie(VMP_IE_USER_AUTH, stAuth)
                                  .Ie(VMP_IE_USER_AUTH_EXT, stExt))
            .stHead.u16Status;
    };

    /* Off (the factory value): a wrong password like any other. */
    VmpFrame stRsp = Login(stClient, "admin", szDay);
    EXPECT_EQ(50801, stRsp.stHead.u16Status);
    EXPECT_EQ(4, LockInfo(stRsp).u8TriesLeft);
    // The old password of a change follows the same setting as a login, so this is refused too
    // while it is off.
    EXPECT_EQ(50801, ChangeOwn(szDay));

    const uint32_t u32On = 1;
    // Takes effect for the next login without restarting the module.
    ASSERT_EQ(0u, Cfg_Set(CFG_DAY_PASSWD_CMD, &u32On));
    stRsp = Login(stClient, "admin", szDay);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    // The log names the account and the source, so the use of this password can be traced.
    EXPECT_TRUE(m_pLog->Has("User [admin] logs in from 127.0.0.1 with the password of the day"));
    /* Only the administrator logs in with it. */
    EXPECT_EQ(50801, Login(stClient, "op", szDay).stHead.u16Status);
    EXPECT_TRUE(m_pLog->Has("It is not admin, no permission"));
    /* Any account may use it as the old password of its own. */
    EXPECT_EQ(0, ChangeOwn(szDay));
    EXPECT_TRUE(m_pLog->Has("User [op] changes its password with the password of the day"));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, Login(stClient, "op", "op-new").stHead.u8Type);

    /* Tomorrow it is another password. */
    const int64_t s64Today = SYS_ClockRealTimeSec();
    // Moves the calendar by one day of 86400 seconds. This is the real-time clock, not the one
    // Advance moves, so keep-alive and lock times are not affected.
    SYS_ClockSetRealTime(s64Today + 86400);
    EXPECT_EQ(50801, Login(stClient, "admin", szDay).stHead.u16Status);
    char szTomorrow[BP_DAY_PASSWD_SIZE] = {};
    ASSERT_EQ(0u, BP_GetNewEncryptPasswd4Today("NVRTEST0001", szTomorrow));
    EXPECT_STRNE(szDay, szTomorrow);
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, Login(stClient, "admin", szTomorrow).stHead.u8Type);
    // Puts the day back, since the clock belongs to the platform and not to this test.
    SYS_ClockSetRealTime(s64Today);
    /* No log line carries a password. */
    EXPECT_EQ(0u, m_pLog->Count(szDay));
    EXPECT_EQ(0u, m_pLog->Count(szTomorrow));
}

TEST_F(UserEnv, HotStandbyAccountLogsInOnlyFromAnOnlineBackupServer)
{
    // Stands in for the hot-standby process: its id and handle are used further down to send
    // requests, and its inbox collects the answers.
    FakeModule &stHa = AddModule("HA", FakeModule::Mode::Silent);
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    const char *pszBackup = "192.0.2.10";
    // Writes the three records the check depends on: work mode, number of backup servers and the
    // server with index 0. The ASSERTs leave only this lambda when they fail; the calling loop
    // goes on.
    auto Setup = [](uint8_t u8Mode, uint32_t u32Num, const char *pszAddr, uint8_t u8Online) {
        const CORE_CFG_HA_WORK_MODE_S stMode{u8Mode};
        ASSERT_EQ(0u, Cfg_Set(CFG_HA_WORK_MODE_CMD, &stMode));
        const CORE_CFG_HA_BACKUP_NUM_S stNum{u32Num};
        ASSERT_EQ(0u, Cfg_Set(CFG_HA_BACKUP_NUM_CMD, &stNum));
        CORE_CFG_HA_SERVER_S stServer{};
        stServer.u32Index = 0;
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, &stServer.stAddr));
        stServer.u8Online = u8Online;
        ASSERT_EQ(0u, Cfg_Set(CFG_HA_SERVER_CMD, &stServer));
    };
    struct CASE_S {
        const char *pszName;
        uint8_t u8Mode;
        uint32_t u32Num;
        const char *pszServer;
        uint8_t u8Online;
        uint16_t u16Want;
    };
    // Each row breaks one condition, and the last one meets them all. That row has to stay last,
    // because its login id is used by the rest of the test. An offline server has its own code,
    // 51306; the other refusals look like an unknown account.
    const CASE_S astCases[] = {
        {"this recorder is a host", 1, 1, pszBackup, 1, 50802},
        {"no backup server", 0, 0, pszBackup, 1, 50802},
        {"another server", 0, 1, "192.0.2.11", 1, 50802},
        {"server offline", 0, 1, pszBackup, 0, 51306},
        {"server online", 0, 1, pszBackup, 1, 0},
    };
    uint32_t u32Backup = 0;
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        Setup(stCase.u8Mode, stCase.u32Num, stCase.pszServer, stCase.u8Online);
        // The client connects over loopback, and the address it states is the one compared with
        // the server record. For a remote client the stated address would not count.
        VmpFrame stRsp = Login(stClient, USER_NAME_BACKUP, "740QBWolk958", 0, pszBackup);
        EXPECT_EQ(stCase.u16Want, stRsp.stHead.u16Status);
        EXPECT_EQ(nullptr, stRsp.FindIe(VMP_IE_LOGIN_LOCK_INFO));
        // Overwritten in every round: a refusal gives 0, and only the last case leaves a usable
        // id.
        u32Backup = LoginId(stRsp);
    }
    ASSERT_NE(0u, u32Backup);

    /* The IP lists do not apply to it; a second login from the server
     * reuses its login; it is neither counted nor listed. */
    VMP_IP_AUTH_ADDR_S stBlack = Range(pszBackup, pszBackup);
    const uint32_t u32Admin = AdminLogin(stClient);
    ASSERT_EQ(0, Call(stClient, VmpRequest(VMP_MSG_SET_IP_AUTHORITY, stClient.NextSeq())
                                    .UserLog(u32Admin)
                                    .Ie(VMP_IE_IP_AUTH_METHOD, VMP_U32_S{1})
                                    .Ie(VMP_IE_IP_AUTH_FLAGS, VMP_U32_S{1})
                                    .Ie(VMP_IE_IP_BLACK_ADDR, stBlack))
                     .stHead.u16Status);
    VmpFrame stRsp = Login(stClient, USER_NAME_BACKUP, "740QBWolk958", 0, pszBackup);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    EXPECT_EQ(u32Backup, LoginId(stRsp));
    // Shows that the black list really is in force: the administrator is refused from the very
    // address the backup account just used.
    EXPECT_EQ(50803, Login(stClient, "admin", "123456", 0, pszBackup).stHead.u16Status);
    stRsp = Call(stClient, VmpRequest(VMP_MSG_QRY_ONLINE_USER, stClient.NextSeq()).UserLog(u32Admin));
    std::vector<std::string> vecOnline;
    for (const auto &stIe : stRsp.vecIes)
        if (stIe.u16Type == VMP_IE_ONLINE_USER)
            vecOnline.emplace_back(reinterpret_cast<const char *>(stIe.vecBody.data()));
    // One name only: the refused administrator login left no entry, and the backup login, though
    // alive, is not shown.
    EXPECT_EQ((std::vector<std::string>{"admin"}), vecOnline);
    EXPECT_EQ(50801, Login(stClient, USER_NAME_BACKUP, "wrong", 0, pszBackup).stHead.u16Status);

    /* Its keep-alive time-out is 15 s. */
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, KeepAlive(stClient, u32Backup, USER_NAME_BACKUP).stHead.u8Type);
    // One second over the 15-second limit but far below the 90 seconds of ordinary logins, so the
    // administrator's login must still be valid afterwards.
    Advance(16000);
    EXPECT_TRUE(WaitUntil([&] { return OfflineEvents(u32Backup) == 1; }));
    EXPECT_EQ(0u, USER_CheckLoginId(u32Admin, "admin"));

    /* The hot-standby process ends the logins of one backup server. */
    u32Backup = LoginId(Login(stClient, USER_NAME_BACKUP, "740QBWolk958", 0, pszBackup));
    ASSERT_NE(0u, u32Backup);
    // Sends the request to end the logins of one backup server, as the hot-standby process would,
    // directly to the user module and not through the gateway.
    auto KickOff = [&](const char *pszAddr) {
        VMP_OBJ_PTR<VMP_HA_KICK_OFF_BACKUP_USER_INNER_MSG_S> pstObj(
            VMP_CreateHaKickOffBackupUserInnerMsg(stHa.Id(), nullptr, nullptr));
        ASSERT_NE(nullptr, pstObj);
        // Has to come before the address is written, because the address goes into the body of the
        // message prepared here.
        ASSERT_EQ(0u, VMP_Encode_Req(pstObj.get()));
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, pstObj->stBackupAddr.Body()));
        VMP_SetReqMsgHead(VMP_MSG_HA_KICK_OFF_BACKUP_USER_INNER, 7, stHa.Id(), m_pstUser->u32ModId, stHa.Handle(),
                          pstObj.get());
        EXPECT_EQ(0u, stHa.SendTo(m_pstUser->u32ModId, pstObj->pstReqMsg));
        // The message is released by hand after sending. The pointer is then cleared so that the
        // object, which is freed at the end of the scope, no longer refers to it.
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
    };
    // The inbox may already hold messages, so the answers are counted from here.
    const size_t ulAnswers = stHa.Count();
    // A server with another address: the request is answered, but the login must survive it.
    KickOff("192.0.2.11");
    ASSERT_TRUE(stHa.WaitCount(ulAnswers + 1));
    EXPECT_EQ(0u, USER_CheckLoginId(u32Backup, USER_NAME_BACKUP));
    KickOff(pszBackup);
    ASSERT_TRUE(stHa.WaitCount(ulAnswers + 2));
    // Index ulAnswers + 1 is the answer to the second request, as ulAnswers itself is the first
    // one.
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stHa.Head(ulAnswers + 1).u8Type);
    EXPECT_TRUE(WaitUntil([&] { return OfflineEvents(u32Backup) == 1; }));
    EXPECT_EQ(USER_ERR_NOT_LOGIN, USER_CheckLoginId(u32Backup, USER_NAME_BACKUP));
    EXPECT_EQ(0u, USER_CheckLoginId(u32Admin, "admin"));
}

TEST_F(UserEnv, MaintenanceCommandsShowLoginsListsAndLocks)
{
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    const uint32_t u32Admin = AdminLogin(stClient);
    // Two failures that state another address. The lock table below must show them under loopback
    // with 3 tries left.
    ASSERT_EQ(50801, Login(stClient, "admin", "wrong", 0, "10.1.2.3").stHead.u16Status);
    ASSERT_EQ(50801, Login(stClient, "admin", "wrong", 0, "10.1.2.3").stHead.u16Status);
    // Besides the used ranges, a black entry of type 2 is stored, so that the output can be
    // checked for leaving it out.
    ASSERT_EQ(0, Call(stClient, VmpRequest(VMP_MSG_SET_IP_AUTHORITY, stClient.NextSeq())
                                    .UserLog(u32Admin)
                                    .Ie(VMP_IE_IP_AUTH_METHOD, VMP_U32_S{1})
                                    .Ie(VMP_IE_IP_AUTH_FLAGS, VMP_U32_S{3})
                                    .Ie(VMP_IE_IP_BLACK_ADDR, Range("10.9.0.1", "10.9.0.9"))
                                    .Ie(VMP_IE_IP_BLACK_ADDR, Range("10.8.0.1", "10.8.0.1", 2))
                                    .Ie(VMP_IE_IP_WHITE_ADDR, Range("10.7.0.1", "10.7.0.2")))
                     .stHead.u16Status);
    struct CASE_S {
        const char *pszCmd;
        // Texts that must appear in the output, and below them texts that must not.
        std::vector<std::string> vecWant;
        std::vector<std::string> vecNot;
    };
    // The rows are compared with their column spacing. The login id is only known at run time, so
    // it is padded with blanks to 12 characters: 1000 becomes "1000" and eight blanks. The
    // failures did not add logins, so the total stays 1.
    const CASE_S astCases[] = {
        {"online",
         {"user_num", "user_name", "LoginId", "user_ip",
          " 1           admin       " + (std::to_string(u32Admin) + "            ").substr(0, 12) + "127.0.0.1",
          "Total User NUM:1"},
         {}},
        {"AuthorityInfo",
         {"MethodCfg 1", "--------------Show BlackAuthority Below--------------", "BeginAddr", "EndAddr",
          "AddrType", "10.9.0.1                10.9.0.9                1",
          "--------------Show WhiteAuthority Below--------------", "10.7.0.1                10.7.0.2"},
         {"10.8.0.1"}},
        {"LockedIPAddr",
         {"Index", "user_name", "IP_Addr", "IsLocked", "SELogCount", "NextSELogTime",
          " 0       admin               127.0.0.1       0         3           300"},
         {"10.1.2.3"}},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszCmd);
        const std::string strOut = TestRunMt(std::string("run user ") + stCase.pszCmd);
        // The whole output is printed with a miss, since a wrong column width is hard to see from
        // the search text alone.
        for (const auto &str : stCase.vecWant)
            EXPECT_NE(std::string::npos, strOut.find(str)) << str << " in\n" << strOut;
        for (const auto &str : stCase.vecNot)
            EXPECT_EQ(std::string::npos, strOut.find(str)) << str << " in\n" << strOut;
    }
}

TEST(UserRules, WeakPasswordMatrix)
{
    // A weak password is refused when the rule is on, the kind is 0, no PPP is used, and the
    // networks are either public or were not asked about. Being on the same net does not help when
    // the address is public. u32Local is not just the opposite of a refusal: a strong password
    // from a public address is accepted with 0.
    struct CASE_S {
        const char *pszName;
        USER_WEAK_IN_S stIn;
        uint32_t u32Want;
        uint32_t u32Local;
    };
    /* Fields: flag, kind, strong, pub, same, ppp, asked. */
    const CASE_S astCases[] = {
        {"weak, public, other net", {1, 0, 0, 1, 0, 0, 1}, USER_ERR_WEAK_PASSWD, 0},
        {"strong, public, other net", {1, 0, 1, 1, 0, 0, 1}, 0, 0},
        {"weak, private, same net", {1, 0, 0, 0, 1, 0, 1}, 0, 1},
        {"weak, public, same net", {1, 0, 0, 1, 1, 0, 1}, USER_ERR_WEAK_PASSWD, 0},
        {"weak, over PPP", {1, 0, 0, 1, 0, 1, 1}, 0, 1},
        {"weak, kind 1", {1, 1, 0, 1, 0, 0, 0}, 0, 1},
        {"weak, kind 2", {1, 2, 0, 1, 0, 0, 0}, 0, 1},
        {"weak, rule off", {0, 0, 0, 1, 0, 0, 0}, 0, 1},
        {"weak, nets not asked", {1, 0, 0, 0, 1, 0, 0}, USER_ERR_WEAK_PASSWD, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // Preset to 9, so that the 0 expected in some rows has to be written by the function.
        uint32_t u32Local = 9;
        EXPECT_EQ(stCase.u32Want, USER_WeakPwdDecide(&stCase.stIn, &u32Local));
        EXPECT_EQ(stCase.u32Local, u32Local);
    }
    // The second value is 1 for a strong password. Eight characters of one kind are not enough,
    // and neither are two kinds in a text as short as "abc!". An empty password is judged as not
    // strong, without an error code.
    const std::pair<const char *, uint32_t> astPwd[] = {
        {"123456", 0}, {"12345678", 0}, {"abcdefgh", 0}, {"abcd1234", 1}, {"Abcdefgh", 1}, {"abc!", 0}, {"", 0}};
    for (const auto &st : astPwd) {
        SCOPED_TRACE(st.first);
        uint32_t u32Strong = 9;
        EXPECT_EQ(0u, BP_JudgeStrongPasswd(st.first, &u32Strong));
        EXPECT_EQ(st.second, u32Strong);
    }
}

TEST(UserRules, KorviHandlesAreStrictDecimalsFromOneThousand)
{
    // A second value of 0 marks a handle that must be refused. The smallest accepted handle is
    // 1000, the largest 4294967294; one more, the highest 32-bit value, is refused. 99999999999
    // does not fit in 32 bits and would wrap to 1215752191, which looks like a valid id, so the
    // range has to be checked before narrowing. Signs, leading blanks and trailing letters are
    // refused as well.
    const std::pair<const char *, uint32_t> astCases[] = {
        {"1000", 1000}, {"4294967294", 4294967294u}, {"999", 0}, {"4294967295", 0}, {"12a", 0},
        {"", 0},        {"-1000", 0},                {" 1000", 0}, {"99999999999", 0}};
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.first);
        uint32_t u32Id = 0;
        EXPECT_EQ(st.second != 0 ? 0u : 102u, USER_ParseKorviHandle(st.first, &u32Id));
        // The output is only compared for accepted handles; what it holds after a refusal is left
        // open.
        if (st.second != 0) {
            EXPECT_EQ(st.second, u32Id);
        }
    }
}

} // namespace
