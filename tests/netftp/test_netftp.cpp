/*
 * FTP picture upload of the "net" module against a real FTP server
 * (pyftpdlib on loopback): the server test's statuses, the settings
 * record's rules, the timed upload of stored pictures on the virtual
 * clock, the bounded queue, retries against a dropping server, the
 * thread's end on disable and a server on [::1].
 */
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/drv/drv_snap.h"
#include "src/net/net_ftp.h"
#include "src/rm/rm_cfg.h"
#include "src/rm/rm_internal.h"
#include "src/vmp_msg/vmp_msg_net_service.h"
#include "src/vmp_msg/vmp_msg_time.h"
#include "tests/net/net_module_env.h"
#include "tests/support/py_server.h"

namespace {

/* 2024-01-02 03:04:05 UTC. */
constexpr uint32_t kPicTime = 1704164645;

class FtpServer : public PyServer {
public:
    FtpServer() : PyServer("ftp_server.py") {}
};

/* A listener that never answers: transfers to it hang. */
class SilentListener {
public:
    SilentListener()
    {
        m_s32Fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in st{};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t ulLen = sizeof(st);
        if (bind(m_s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)) == 0 && listen(m_s32Fd, 64) == 0 &&
            getsockname(m_s32Fd, reinterpret_cast<sockaddr *>(&st), &ulLen) == 0)
            m_u16Port = ntohs(st.sin_port);
    }
    ~SilentListener() { close(m_s32Fd); }
    uint16_t Port() const { return m_u16Port; }

private:
    int m_s32Fd = -1;
    uint16_t m_u16Port = 0;
};

class NetFtp : public NetEnv {
protected:
    void SetUp() override
    {
        for (auto pfnDescs : {FTP_CfgDescs, RM_CfgDescs}) {
            uint32_t u32Num = 0;
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        NetEnv::SetUp();
        /* The recorder's own address in the upload path: the loopback's. */
        NetStore::SetName(0, "lo");
    }
    void TearDown() override
    {
        NetEnv::TearDown();
        DRV_SnapReset();
    }
    void BeforeNet() override
    {
        for (const auto &[k, v] : std::vector<std::pair<const char *, const char *>>{
                 {"analog_channels", "1"}, {"digital_channels", "1"}, {"disks", "1"}, {"disk0.size_mb", "256"}})
            SYS_BoardSet(k, v);
        DRV_SnapReset();
        /* The first tick comes at kPicTime + 30: its range ends 10 s after
         * kPicTime. */
        SYS_ClockSetRealTime(kPicTime - 30);
        m_strDir = m_pRoot->Path("/ftp");
        m_pRoot->WriteFile("/ftp/.keep", "");
    }
    /* Channel n uploads all day, every weekday, through section s. */
    static void Schedule(uint32_t u32Chl, uint32_t u32Section, uint32_t u32Mask)
    {
        CFG_UPLOAD_PLAN_S st{};
        CORE_GetChlResCode(u32Chl, &st.stResCode);
        for (uint32_t d = 0; d < 8; d++) {
            st.au32Day[d][u32Section][0] = 0;
            st.au32Day[d][u32Section][1] = 1440;
            st.au32Day[d][u32Section][2] = u32Mask;
        }
        ASSERT_EQ(0u, Cfg_Set(CFG_UPLOAD_PLAN_CMD, &st));
    }
    static std::vector<uint8_t> Jpeg(uint32_t u32Seed, size_t ulSize = 5000)
    {
        std::vector<uint8_t> vec(ulSize);
        for (size_t i = 0; i < ulSize; i++)
            vec[i] = static_cast<uint8_t>((i * 131 + u32Seed * 7) & 0xFF);
        vec[0] = 0xFF;
        vec[1] = 0xD8;
        return vec;
    }
    static VMP_SERVER_ADDR_S Server(uint16_t u16Port, const char *pszAddr = "127.0.0.1")
    {
        VMP_SERVER_ADDR_S st{};
        EXPECT_EQ(0u, BP_inet_pton(strchr(pszAddr, ':') != nullptr ? 10 : 2, pszAddr, &st.stAddr));
        st.u16Port = u16Port;
        return st;
    }
    static VMP_FTP_ACCOUNT_S Account(uint32_t u32Anon, const char *pszUser, const char *pszPassword)
    {
        VMP_FTP_ACCOUNT_S st{};
        st.u32Value = u32Anon;
        snprintf(st.szUserName, sizeof(st.szUserName), "%s", pszUser);
        snprintf(st.szPassword, sizeof(st.szPassword), "%s", pszPassword);
        return st;
    }
    uint16_t Test(const VMP_SERVER_ADDR_S &stSrv, const VMP_FTP_ACCOUNT_S &stAcc)
    {
        return Status(Req(VMP_MSG_FTP_SERVER_TEST).Ie(VMP_IE_SERVER_ADDR, stSrv).Ie(VMP_IE_FTP_ACCOUNT, stAcc));
    }
    uint16_t Set(uint32_t u32Enable, const VMP_SERVER_ADDR_S &stSrv, const VMP_FTP_ACCOUNT_S &stAcc,
                 const char *pszDir = "", uint32_t u32Interval = 60)
    {
        VMP_FTP_PATH_S stPath{};
        snprintf(stPath.szPath, sizeof(stPath.szPath), "%s", pszDir);
        stPath.u32Value = 7;
        return Status(Req(VMP_MSG_FTP_SERVER_CFG)
                          .Ie(VMP_IE_ENABLED, IE_ENABLED_S{u32Enable})
                          .Ie(VMP_IE_SERVER_ADDR, stSrv)
                          .Ie(VMP_IE_FTP_ACCOUNT, stAcc)
                          .Ie(VMP_IE_FTP_PATH, stPath)
                          .Ie(VMP_IE_FTP_INTERVAL, VMP_FTP_INTERVAL_S{u32Interval}));
    }
    /* One upload interval of virtual time; the tick has run once the
     * module answers the next request. */
    void Tick(uint32_t u32Sec = 60)
    {
        Advance(u32Sec * 1000ull);
        Relogin();
        (void)Call(Req(VMP_MSG_FTP_SERVER_QRY));
    }
    /* 603 as the configuration module passes it on. */
    uint16_t TimeSet()
    {
        VMP_OBJ_PTR<VMP_TIME_CFG_MSG_S> pstObj(VMP_CreateTimeCfgMsg(m_pWatch->Id(), nullptr, nullptr));
        VMP_SetReqMsgHead(VMP_MSG_TIME_CFG, 1, m_pWatch->Id(), m_pstNet->u32ModId, m_pWatch->Handle(), pstObj.get());
        EXPECT_EQ(0u, VMP_Encode_Req(pstObj.get()));
        memset(pstObj->stUserLog.Body(), 0, sizeof(VMP_USER_LOG_INFO_S));
        const size_t ulBefore = m_pWatch->CountCmd(VMP_MSG_TIME_CFG);
        EXPECT_EQ(0u, m_pWatch->SendTo(m_pstNet->u32ModId, pstObj->pstReqMsg));
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        EXPECT_TRUE(m_pWatch->WaitCmd(VMP_MSG_TIME_CFG, ulBefore + 1));
        return m_pWatch->Head(m_pWatch->IndexOfCmd(VMP_MSG_TIME_CFG, ulBefore)).u16Status;
    }
    std::string m_strDir;
};

/* 614: login accepted (user, anonymous), refused, no server; an empty
 * password is the stored one only for the stored server and user. */
TEST_F(NetFtp, ServerTestStatuses)
{
    FtpServer stSrv;
    ASSERT_TRUE(stSrv.Start(m_strDir, {"--user", "alice", "--password", "s3cret", "--anonymous"})) << stSrv.Stderr();
    const VMP_SERVER_ADDR_S stAddr = Server(stSrv.Port());
    const struct {
        VMP_FTP_ACCOUNT_S stAcc;
        uint16_t u16Status;
    } astCases[] = {
        {Account(0, "alice", "s3cret"), 0},
        {Account(1, "", ""), 0},
        {Account(0, "alice", "wrong"), 50710},
        {Account(0, "alice", ""), 50710},
    };
    for (const auto &st : astCases)
        EXPECT_EQ(st.u16Status, Test(stAddr, st.stAcc)) << st.stAcc.szPassword;

    /* Stored for another port: an empty password stays empty. */
    ASSERT_EQ(0u, Set(1, Server(static_cast<uint16_t>(stSrv.Port() + 1)), Account(0, "alice", "s3cret"), "", 3600));
    EXPECT_EQ(50710u, Test(stAddr, Account(0, "alice", ""))) << "another server never gets the stored password";
    /* Stored for this server and user: an empty password is the stored one. */
    ASSERT_EQ(0u, Set(1, stAddr, Account(0, "alice", "s3cret"), "", 3600));
    EXPECT_EQ(0u, Test(stAddr, Account(0, "alice", "")));

    /* Bound but not listening: refused. */
    const int s32Fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in stIn{};
    stIn.sin_family = AF_INET;
    stIn.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t ulLen = sizeof(stIn);
    ASSERT_EQ(0, bind(s32Fd, reinterpret_cast<sockaddr *>(&stIn), sizeof(stIn)));
    ASSERT_EQ(0, getsockname(s32Fd, reinterpret_cast<sockaddr *>(&stIn), &ulLen));
    EXPECT_EQ(50709u, Test(Server(ntohs(stIn.sin_port)), Account(1, "", "")));
    close(s32Fd);
    EXPECT_FALSE(m_pLog->Has("s3cret")) << "no log line carries a password";
}

/* 612/613: the query hides the password and returns the directory as
 * entered; enable 0 stores only the switch; an empty password keeps the
 * stored one for the same server and user only; names are cut. */
TEST_F(NetFtp, SettingsRecord)
{
    const VMP_SERVER_ADDR_S stAddr = Server(2121);
    ASSERT_EQ(0u, Set(1, stAddr, Account(0, "alice", "pw1"), "pics\\north", 120));
    EXPECT_EQ(102u, Set(1, stAddr, Account(0, "alice", "pw1"), "", 0));
    CFG_FTP_S stRec{};
    ASSERT_EQ(0u, Cfg_Get(CFG_FTP_CMD, &stRec));
    EXPECT_STREQ("pw1", stRec.szPassword);
    EXPECT_EQ(120u, stRec.u32UploadInterval);

    VmpFrame stRsp = Call(Req(VMP_MSG_FTP_SERVER_QRY));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_FTP_ACCOUNT_S stAcc{};
    VMP_FTP_PATH_S stPath{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_FTP_ACCOUNT, &stAcc));
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_FTP_PATH, &stPath));
    EXPECT_STREQ("alice", stAcc.szUserName);
    EXPECT_STREQ("", stAcc.szPassword);
    EXPECT_STREQ("pics\\north", stPath.szPath);
    EXPECT_EQ(7u, stPath.u32Value);

    /* Enable 0: the rest stays. */
    ASSERT_EQ(0u, Set(0, Server(21, "10.9.9.9"), Account(0, "bob", "x"), "other", 5));
    ASSERT_EQ(0u, Cfg_Get(CFG_FTP_CMD, &stRec));
    EXPECT_EQ(0u, stRec.u32Enable);
    EXPECT_STREQ("alice", stRec.szUserName);
    EXPECT_EQ(120u, stRec.u32UploadInterval);

    ASSERT_EQ(0u, Set(1, stAddr, Account(0, "alice", ""), "pics", 120));
    ASSERT_EQ(0u, Cfg_Get(CFG_FTP_CMD, &stRec));
    EXPECT_STREQ("pw1", stRec.szPassword);
    /* Anonymous: user and password stay as they were. */
    ASSERT_EQ(0u, Set(1, stAddr, Account(1, "ignored", "ignored"), "pics", 120));
    ASSERT_EQ(0u, Cfg_Get(CFG_FTP_CMD, &stRec));
    EXPECT_STREQ("alice", stRec.szUserName);
    EXPECT_STREQ("pw1", stRec.szPassword);
    ASSERT_EQ(0u, Set(1, stAddr, Account(0, "carol", ""), "pics", 120));
    ASSERT_EQ(0u, Cfg_Get(CFG_FTP_CMD, &stRec));
    EXPECT_STREQ("", stRec.szPassword) << "another user never gets the stored password";
    ASSERT_EQ(0u, Set(1, stAddr, Account(0, std::string(40, 'u').c_str(), "p"), "pics", 120));
    ASSERT_EQ(0u, Cfg_Get(CFG_FTP_CMD, &stRec));
    EXPECT_EQ(std::string(31, 'u'), stRec.szUserName);
    ASSERT_EQ(0u, Set(0, stAddr, Account(0, "x", "y")));
}

/* The timer on the virtual clock: the newest picture of each scheduled
 * channel in the interval that ended 20 s ago, byte for byte, under the
 * remote directory (backslashes as slashes), the recorder's address, the
 * date and the channel, named by time and type. */
TEST_F(NetFtp, TimedUploadOfNewestPictures)
{
    FtpServer stSrv;
    ASSERT_TRUE(stSrv.Start(m_strDir, {"--user", "alice", "--password", "pw"})) << stSrv.Stderr();
    Schedule(1, 0, 0xFFFF);
    Schedule(2, 1, 0xFFFF);
    const std::vector<uint8_t> vecOld = Jpeg(1), vecNew = Jpeg(2, 7000), vecD2 = Jpeg(3, 3000);
    ASSERT_NE("", DRV_SnapStoreForTest(1, kPicTime - 20, 0x2, vecOld));
    ASSERT_NE("", DRV_SnapStoreForTest(1, kPicTime, 0x6, vecNew));
    ASSERT_NE("", DRV_SnapStoreForTest(2, kPicTime + 5, 0x200, vecD2));
    ASSERT_NE("", DRV_SnapStoreForTest(1, kPicTime + 50, 0x2, Jpeg(4))) << "too young for the first tick";
    ASSERT_EQ(0u, Set(1, Server(stSrv.Port()), Account(0, "alice", "pw"), "pics\\north"));
    Tick();
    const std::string strA1 = "root/pics/north/127.0.0.1/2024-01-02/A1/A1_20240102030405_MI.jpg";
    const std::string strD2 = "root/pics/north/127.0.0.1/2024-01-02/D2/D2_20240102030410_T.jpg";
    ASSERT_TRUE(WaitUntil([&] { return stSrv.Read(strA1).size() == vecNew.size(); }, 10000)) << stSrv.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return stSrv.Read(strD2).size() == vecD2.size(); }, 10000));
    EXPECT_EQ(std::string(vecNew.begin(), vecNew.end()), stSrv.Read(strA1));
    EXPECT_EQ(std::string(vecD2.begin(), vecD2.end()), stSrv.Read(strD2));
    EXPECT_TRUE(stSrv.Read("root/pics/north/127.0.0.1/2024-01-02/A1/A1_20240102030345_M.jpg").empty());
    ASSERT_TRUE(WaitUntil([] { return NET_FTPQueueCount() == 0; }));

    /* The next tick takes the picture that was too young. */
    Tick();
    ASSERT_TRUE(WaitUntil(
        [&] { return !stSrv.Read("root/pics/north/127.0.0.1/2024-01-02/A1/A1_20240102030455_M.jpg").empty(); },
        10000));
    ASSERT_EQ(0u, Set(0, Server(stSrv.Port()), Account(0, "alice", "pw")));
}

/* A server that never answers: the queue fills to 10 per channel, then
 * new pictures are skipped with 50708; disabling ends the thread and
 * empties the queue although transfers hang: it does not wait for their
 * 20 s time-out. */
TEST_F(NetFtp, QueueFullAndDisable)
{
    SilentListener stSilent;
    ASSERT_NE(0, stSilent.Port());
    Schedule(1, 0, 0xFFFF);
    Schedule(2, 0, 0xFFFF);
    for (uint32_t k = 0; k <= 10; k++)
        for (uint32_t c = 1; c <= 2; c++)
            ASSERT_NE("", DRV_SnapStoreForTest(c, kPicTime + 60 * k, 0x200, Jpeg(k)));
    ASSERT_EQ(0u, Set(1, Server(stSilent.Port()), Account(1, "", "")));
    for (uint32_t k = 0; k < 10; k++) {
        Tick();
        EXPECT_TRUE(WaitUntil([&] { return NET_FTPQueueCount() == 2 * (k + 1); })) << NET_FTPQueueCount();
    }
    EXPECT_FALSE(m_pLog->Has("err[50708]"));
    Tick();
    EXPECT_TRUE(m_pLog->WaitFor("Failed to proc ftp callback. err[50708]"));
    EXPECT_EQ(20u, NET_FTPQueueCount());
    ASSERT_TRUE(NET_FTPThreadRunning());

    const auto tStart = std::chrono::steady_clock::now();
    ASSERT_EQ(0u, Set(0, Server(stSilent.Port()), Account(1, "", "")));
    ASSERT_TRUE(WaitUntil([] { return !NET_FTPThreadRunning() && NET_FTPQueueCount() == 0; }, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(10))
        << "half a hung transfer's time-out";
}

/* A server that drops every connection: the picture is tried three
 * times, then dropped. */
TEST_F(NetFtp, DroppingServerGetsThreeTries)
{
    FtpServer stSrv;
    ASSERT_TRUE(stSrv.Start(m_strDir, {"--drop"})) << stSrv.Stderr();
    Schedule(1, 0, 0xFFFF);
    ASSERT_NE("", DRV_SnapStoreForTest(1, kPicTime, 0x2, Jpeg(1)));
    ASSERT_EQ(0u, Set(1, Server(stSrv.Port()), Account(1, "", "")));
    Tick();
    ASSERT_TRUE(WaitUntil([] { return NET_FTPQueueCount() == 0; }, 10000));
    /* The server counts a connection after closing it. */
    EXPECT_TRUE(WaitUntil([&] { return stSrv.Read("tries") == "3"; })) << stSrv.Read("tries");
    /* the log reaches its reader after the queue let go of the picture */
    EXPECT_TRUE(WaitUntil([&] { return m_pLog->Count("Ftp upload failed.") >= 3; }));
    EXPECT_EQ(3u, m_pLog->Count("Ftp upload failed."));
    ASSERT_EQ(0u, Set(0, Server(stSrv.Port()), Account(1, "", "")));
}

/* A server on [::1]: the test logs in and the upload reaches it. */
TEST_F(NetFtp, Ipv6Server)
{
    FtpServer stSrv;
    ASSERT_TRUE(stSrv.Start(m_strDir, {"--host", "::1", "--anonymous"})) << stSrv.Stderr();
    const VMP_SERVER_ADDR_S stAddr = Server(stSrv.Port(), "::1");
    EXPECT_EQ(0u, Test(stAddr, Account(1, "", "")));
    Schedule(1, 0, 0x4);
    const std::vector<uint8_t> vec = Jpeg(9);
    ASSERT_NE("", DRV_SnapStoreForTest(1, kPicTime, 0x4, vec));
    ASSERT_EQ(0u, Set(1, stAddr, Account(1, "", "")));
    Tick();
    const std::string strPath = "root/127.0.0.1/2024-01-02/A1/A1_20240102030405_I.jpg";
    ASSERT_TRUE(WaitUntil([&] { return stSrv.Read(strPath).size() == vec.size(); }, 10000)) << stSrv.Stderr();
    EXPECT_EQ(std::string(vec.begin(), vec.end()), stSrv.Read(strPath));
    ASSERT_EQ(0u, Set(0, stAddr, Account(1, "", "")));
}

/* 603: every channel's mark is forgotten, so a picture already uploaded
 * is found again. */
TEST_F(NetFtp, TimeSetForgetsMarks)
{
    FtpServer stSrv;
    ASSERT_TRUE(stSrv.Start(m_strDir, {"--anonymous"})) << stSrv.Stderr();
    Schedule(1, 0, 0x2);
    ASSERT_NE("", DRV_SnapStoreForTest(1, kPicTime, 0x2, Jpeg(5)));
    ASSERT_EQ(0u, Set(1, Server(stSrv.Port()), Account(1, "", "")));
    const std::string strPath = "root/127.0.0.1/2024-01-02/A1/A1_20240102030405_M.jpg";
    Tick();
    ASSERT_TRUE(WaitUntil([&] { return !stSrv.Read(strPath).empty(); }, 10000));
    ASSERT_EQ(0, unlink((m_strDir + "/" + strPath).c_str()));
    /* Back to the same minute: with the mark kept nothing is found. */
    SYS_ClockSetRealTime(kPicTime - 30);
    Tick();
    EXPECT_EQ(0u, NET_FTPQueueCount());
    EXPECT_TRUE(stSrv.Read(strPath).empty());
    SYS_ClockSetRealTime(kPicTime - 30);
    EXPECT_EQ(0u, TimeSet());
    Tick();
    ASSERT_TRUE(WaitUntil([&] { return !stSrv.Read(strPath).empty(); }, 10000));
    ASSERT_EQ(0u, Set(0, Server(stSrv.Port()), Account(1, "", "")));
}

} // namespace
