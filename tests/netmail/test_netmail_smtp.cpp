/*
 * The e-mail commands of the "net" module against a real SMTP server
 * (aiosmtpd on loopback): the test mail's statuses, STARTTLS with a test
 * CA, plain sending with TLS off, and the settings record's password rules;
 * alarm mails with the pictures the simulated store captured for them.
 */
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/drv/drv_snap.h"
#include "platform/drv/drv_stor.h"

#include "src/conf/conf_main.h"
#include "src/net/net_ddns.h"
#include "src/net/net_email.h"
#include "src/frame/core_res.h"
#include "src/plan/plan.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_net_service.h"
#include "tests/net/net_module_env.h"
#include "tests/support/py_server.h"
#include "tests/support/ddns_fake.h"
#include "tests/stor/stor_feeder.h"

namespace {

class SmtpServer : public PyServer {
public:
    SmtpServer() : PyServer("smtp_server.py") {}
};

class MailSmtp : public NetEnv {
protected:
    void SetUp() override
    {
        for (auto pfnDescs : {EMAIL_CfgDescs, DDNS_CfgDescs, CONF_CfgDescs, PLAN_CfgDescs}) {
            uint32_t u32Num = 0;
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        NetEnv::SetUp();
    }
    void BeforeNet() override
    {
        for (const char *psz : {"en", "zh"}) {
            std::ifstream is(TestSourceDir() + "/tools/email/email_" + psz + ".xml");
            std::stringstream ss;
            ss << is.rdbuf();
            m_pRoot->WriteFile(std::string("/program/sysres/email/email_") + psz + ".xml", ss.str());
        }
        CFG_DEV_LANG_S stLang{};
        stLang.u8LangId = 1;
        ASSERT_EQ(0u, Cfg_Set(CFG_DEV_LANG_CMD, &stLang));
        m_strDir = m_pRoot->Path("/smtp");
        m_pRoot->WriteFile("/smtp/.keep", "");
    }
    void UseTestCa()
    {
        CFG_TLS_CA_S stCa{};
        snprintf(stCa.szCaFile, sizeof(stCa.szCaFile), "/smtp/ca.pem");
        ASSERT_EQ(0u, Cfg_SetLen(CFG_TLS_CA_CMD, &stCa, sizeof(stCa)));
    }
    static VMP_EMAIL_CFG_S Cfg(uint16_t u16Port, bool bTls, const char *pszPassword)
    {
        CFG_EMAIL_S st{};
        st.u8Auth = 1;
        st.u8Tls = bTls ? 1 : 0;
        snprintf(st.szUserName, sizeof(st.szUserName), "alice");
        snprintf(st.szPassword, sizeof(st.szPassword), "%s", pszPassword);
        snprintf(st.szServer, sizeof(st.szServer), "127.0.0.1");
        st.u16Port = u16Port;
        snprintf(st.szSenderAddr, sizeof(st.szSenderAddr), "nvr@example.test");
        st.astRcpt[0][0] = {1, "to@example.test", "To"};
        st.astRcpt[0][2] = {1, "hidden@example.test", "Hidden"};
        VMP_EMAIL_CFG_S stIe{};
        memcpy(&stIe, &st, sizeof(stIe));
        return stIe;
    }
    /* An inner request from the watcher module; the answer's status. */
    template <class T, class FILL>
    uint16_t Inner(T *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF), uint16_t u16Cmd, FILL fnFill)
    {
        VMP_OBJ_PTR<T> pstObj(pfnCreate(m_pWatch->Id(), nullptr, nullptr));
        VMP_SetReqMsgHead(u16Cmd, 1, m_pWatch->Id(), m_pstNet->u32ModId, m_pWatch->Handle(), pstObj.get());
        EXPECT_EQ(0u, VMP_Encode_Req(pstObj.get()));
        fnFill(pstObj.get());
        const size_t ulBefore = m_pWatch->CountCmd(u16Cmd);
        EXPECT_EQ(0u, m_pWatch->SendTo(m_pstNet->u32ModId, pstObj->pstReqMsg));
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        EXPECT_TRUE(m_pWatch->WaitCmd(u16Cmd, ulBefore + 1));
        return m_pWatch->Head(m_pWatch->IndexOfCmd(u16Cmd, ulBefore)).u16Status;
    }
    uint16_t Switch(uint16_t u16On)
    {
        return Inner(VMP_CreateAlarmGuardMsg, VMP_MSG_ALARM_GUARD_PLAN_INNER, [&](VMP_ALARM_GUARD_MSG_S *p) {
            *p->stGuardPlan.Body() = VMP_GUARD_PLAN_S{{}, 7, u16On};
        });
    }
    uint16_t Alarm(uint16_t u16Type, const VMP_RES_CODE_S &stSource = {})
    {
        return Inner(VMP_CreateEmailAlarmUploadInnerMsg, VMP_MSG_EMAIL_ALARM_UPLOAD_INNER,
                     [&](VMP_EMAIL_ALARM_UPLOAD_INNER_MSG_S *p) {
                         VMP_EMAIL_ALARM_S st{};
                         st.u16Language = 1;
                         st.u16AlarmType = u16Type;
                         snprintf(st.szDevName, sizeof(st.szDevName), "Box");
                         snprintf(st.szChlName, sizeof(st.szChlName), "Gate");
                         snprintf(st.szChlLabel, sizeof(st.szChlLabel), "D1");
                         *p->stAlarm.Body() = st;
                         memset(p->stUserLog.Body(), 0, sizeof(VMP_USER_LOG_INFO_S));
                         *p->stResCode.Body() = stSource;
                     });
    }
    VmpFrame Test(const VMP_EMAIL_CFG_S &st) { return Call(Req(VMP_MSG_EMAIL_TEST).Ie(VMP_IE_EMAIL_CFG, st)); }
    std::string m_strDir;
};

/* STARTTLS with the test CA and a login: the mail arrives, the blind copy
 * only in the envelope. */
TEST_F(MailSmtp, TestMailOverStartTls)
{
    ASSERT_TRUE(TestMakeServerCerts(m_strDir));
    SmtpServer stSrv;
    ASSERT_TRUE(stSrv.Start(m_strDir, {"--user", "alice", "--password", "s3cret", "--cert", m_strDir + "/server.pem",
                                       "--key", m_strDir + "/server.key"}))
        << stSrv.Stderr();
    UseTestCa();
    VmpFrame stRsp = Test(Cfg(stSrv.Port(), true, "s3cret"));
    EXPECT_EQ(0u, stRsp.stHead.u16Status);
    const std::string strEnv = stSrv.Read("mail_0.env");
    EXPECT_EQ("from nvr@example.test\nrcpt to@example.test\nrcpt hidden@example.test\n", strEnv);
    const std::string strMail = stSrv.Read("mail_0.eml");
    EXPECT_NE(std::string::npos, strMail.find("X-Priority: 3\r\n"));
    EXPECT_NE(std::string::npos, strMail.find("X-Mailer: NVR\r\n"));
    EXPECT_EQ(std::string::npos, strMail.find("hidden@example.test"));
    EXPECT_NE(std::string::npos, strMail.find("This is a test e-mail from the recorder."));

    /* A wrong password: the server refuses the login. */
    stRsp = Test(Cfg(stSrv.Port(), true, "wrong"));
    EXPECT_EQ(50717u, stRsp.stHead.u16Status);

    /* Without the test CA the server is not trusted: nothing is sent. */
    CFG_TLS_CA_S stCa{};
    ASSERT_EQ(0u, Cfg_SetLen(CFG_TLS_CA_CMD, &stCa, sizeof(stCa)));
    stRsp = Test(Cfg(stSrv.Port(), true, "s3cret"));
    EXPECT_EQ(50703u, stRsp.stHead.u16Status);
    VMP_EMAIL_TEST_RESULT_S stRes{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_EMAIL_TEST_RESULT, &stRes));
    EXPECT_EQ(60u, stRes.u32CurlCode);
    EXPECT_TRUE(stSrv.Read("mail_1.env").empty());
}

/* TLS off: plain SMTP to a server that offers no TLS. */
TEST_F(MailSmtp, TlsOffSendsPlain)
{
    SmtpServer stSrv;
    ASSERT_TRUE(stSrv.Start(m_strDir, {"--user", "alice", "--password", "pw"})) << stSrv.Stderr();
    EXPECT_EQ(0u, Test(Cfg(stSrv.Port(), false, "pw")).stHead.u16Status);
    EXPECT_EQ("from nvr@example.test\nrcpt to@example.test\nrcpt hidden@example.test\n", stSrv.Read("mail_0.env"));
    /* TLS required but not offered: no plain fall-back. */
    EXPECT_NE(0u, Test(Cfg(stSrv.Port(), true, "pw")).stHead.u16Status);
    EXPECT_TRUE(stSrv.Read("mail_1.env").empty());
}

/* A closed port and a listener that never greets. */
TEST_F(MailSmtp, UnreachableAndSilentServers)
{
    const int s32Fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s32Fd, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
    socklen_t ulLen = sizeof(stAddr);
    ASSERT_EQ(0, getsockname(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), &ulLen));
    const uint16_t u16Port = ntohs(stAddr.sin_port);
    /* Bound, not listening: the connection is refused. */
    EXPECT_EQ(50718u, Test(Cfg(u16Port, false, "pw")).stHead.u16Status);
    ASSERT_EQ(0, listen(s32Fd, 4));
    EXPECT_EQ(50720u, Test(Cfg(u16Port, false, "pw")).stHead.u16Status);
    close(s32Fd);
}

/* Settings: the query never shows the password; an empty one keeps the
 * stored password only for the same server, port and user. */
TEST_F(MailSmtp, PasswordRules)
{
    CFG_PLAN_S stPlan{};
    CORE_GetEmailResCode(&stPlan.stResCode);
    stPlan.u32PlanType = 12;
    stPlan.au32Section[3][0] = 0x12345678;
    ASSERT_EQ(0u, Cfg_Set(CFG_EMAIL_PLAN_CMD, &stPlan));
    VMP_EMAIL_CFG_S st = Cfg(2525, false, "stored");
    ASSERT_EQ(0u, Status(Req(VMP_MSG_EMAIL_CFG).Ie(VMP_IE_EMAIL_CFG, st)));
    CFG_EMAIL_S stRec{};
    ASSERT_EQ(0u, Cfg_Get(CFG_EMAIL_CMD, &stRec));
    EXPECT_STREQ("stored", stRec.szPassword);
    VmpFrame stRsp = Call(Req(VMP_MSG_EMAIL_QRY));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_EMAIL_CFG_S stQ{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_EMAIL_CFG, &stQ));
    EXPECT_STREQ("", stQ.szText2);
    EXPECT_STREQ("alice", stQ.szText1);
    VMP_PLAN_S stQPlan{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_PLAN_TIME, &stQPlan));
    EXPECT_EQ(0x12345678u, stQPlan.au32Section[3][0]);

    st.szText2[0] = '\0';
    ASSERT_EQ(0u, Status(Req(VMP_MSG_EMAIL_CFG).Ie(VMP_IE_EMAIL_CFG, st)));
    ASSERT_EQ(0u, Cfg_Get(CFG_EMAIL_CMD, &stRec));
    EXPECT_STREQ("stored", stRec.szPassword);
    snprintf(st.szText3, sizeof(st.szText3), "203.0.113.9");
    ASSERT_EQ(0u, Status(Req(VMP_MSG_EMAIL_CFG).Ie(VMP_IE_EMAIL_CFG, st)));
    ASSERT_EQ(0u, Cfg_Get(CFG_EMAIL_CMD, &stRec));
    EXPECT_STREQ("", stRec.szPassword) << "another server never gets the stored password";
}

/* 11005: dropped while the schedule's switch is off, mailed at priority 1
 * while it is on; a server refusing every mail gets 4 tries. */
TEST_F(MailSmtp, AlarmMailsFollowTheSwitchAndRetry)
{
    SmtpServer stSrv;
    ASSERT_TRUE(stSrv.Start(m_strDir, {"--user", "alice", "--password", "pw"})) << stSrv.Stderr();
    ASSERT_EQ(0u, Status(Req(VMP_MSG_EMAIL_CFG).Ie(VMP_IE_EMAIL_CFG, Cfg(stSrv.Port(), false, "pw"))));
    EXPECT_EQ(0u, Alarm(1));
    EXPECT_EQ(0u, Switch(1));
    EXPECT_EQ(0u, Alarm(1));
    ASSERT_TRUE(WaitUntil([&] { return !stSrv.Read("mail_0.eml").empty(); }));
    const std::string strMail = stSrv.Read("mail_0.eml");
    EXPECT_NE(std::string::npos, strMail.find("X-Priority: 1\r\n"));
    EXPECT_NE(std::string::npos, strMail.find("Camera name: Gate"));
    EXPECT_EQ(0u, Switch(0));
    EXPECT_EQ(0u, Alarm(1));
    EXPECT_EQ(0u, Switch(1));
    EXPECT_TRUE(stSrv.Read("mail_1.eml").empty()) << "the alarm while off was dropped";

    SmtpServer stRefuse;
    const std::string strDir2 = m_pRoot->Path("/smtp2");
    m_pRoot->WriteFile("/smtp2/.keep", "");
    ASSERT_TRUE(stRefuse.Start(strDir2, {"--refuse", "--user", "alice", "--password", "pw"})) << stRefuse.Stderr();
    ASSERT_EQ(0u, Status(Req(VMP_MSG_EMAIL_CFG).Ie(VMP_IE_EMAIL_CFG, Cfg(stRefuse.Port(), false, "pw"))));
    EXPECT_EQ(0u, Alarm(2));
    ASSERT_TRUE(WaitUntil([&] { return stRefuse.Read("tries") == "4"; })) << stRefuse.Read("tries");
}

/* The worker pool stops at once even while a worker waits on a server
 * that took the connection and never greets (its transfer would last its
 * 15 s): the process's stop and a failed start never wait for it, and no
 * worker thread outlives the pool. */
TEST_F(MailSmtp, ThePoolStopsWithAMailInFlight)
{
    const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s32Fd, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
    socklen_t ulLen = sizeof(stAddr);
    ASSERT_EQ(0, getsockname(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), &ulLen));
    ASSERT_EQ(0, listen(s32Fd, 4));
    ASSERT_EQ(0u, Status(Req(VMP_MSG_EMAIL_CFG).Ie(VMP_IE_EMAIL_CFG, Cfg(ntohs(stAddr.sin_port), false, "pw"))));
    ASSERT_EQ(0u, Switch(1));
    EXPECT_EQ(0u, Alarm(1));
    /* A worker connected: the connection waits to be taken. */
    pollfd stPoll{s32Fd, POLLIN, 0};
    ASSERT_EQ(1, poll(&stPoll, 1, 10000));
    const auto tBegin = std::chrono::steady_clock::now();
    Email_JobPoolStop();
    const auto u64Ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tBegin).count());
    RecordProperty("pool_stop_ms", static_cast<int>(u64Ms));
    EXPECT_LT(u64Ms, 3000u);
    close(s32Fd);
    /* Alarms after the stop are answered and dropped. */
    EXPECT_EQ(0u, Alarm(1));
}

/* Alarm mails with pictures: a box of 4 analog and 16 IP channels whose
 * snapshot channels take their pictures from one camera clip through the
 * simulated picture store. */
class MailPictures : public MailSmtp {
protected:
    static constexpr int64_t kT0 = 1797000000;
    static constexpr uint64_t kMixer = 0x5400;

    void SetUp() override
    {
        ASSERT_EQ(0u, Cfg_RegDesc(CORE_LinkageCfgDesc()));
        MailSmtp::SetUp();
    }
    void BeforeNet() override
    {
        MailSmtp::BeforeNet();
        for (const auto &[k, v] : std::map<std::string, std::string>{{"analog_channels", "4"},
                                                                     {"support_snap", "1"},
                                                                     {"snap_min_gap_ms", "1000"},
                                                                     {"disks", "1"},
                                                                     {"disk0.size_mb", "256"}})
            SYS_BoardSet(k.c_str(), v.c_str());
        DRV_SnapReset();
        DRV_SRReset();
        SYS_ClockSetRealTime(kT0);
    }
    void TearDown() override
    {
        m_pFeed.reset();
        MailSmtp::TearDown();
        DRV_SnapReset();
        DRV_SRReset();
        for (uint32_t c : {2u, 5u})
            DRV_SRSourceSet(c, 1, 0);
    }
    /* Alarm mails with pictures every u16Interval s, on switch on. */
    void Configure(uint16_t u16Port, uint16_t u16Interval)
    {
        VMP_EMAIL_CFG_S stIe = Cfg(u16Port, false, "pw");
        CFG_EMAIL_S st{};
        memcpy(&st, &stIe, sizeof(st));
        st.u8AttachPic = 1;
        st.u16PicInterval = u16Interval;
        memcpy(&stIe, &st, sizeof(st));
        ASSERT_EQ(0u, Status(Req(VMP_MSG_EMAIL_CFG).Ie(VMP_IE_EMAIL_CFG, stIe)));
        ASSERT_EQ(0u, Switch(1));
    }
    /* The motion rule of channel 5: e-mail and snapshots of the channels. */
    VMP_RES_CODE_S Rule(std::initializer_list<uint32_t> lstSnap, uint16_t u16Act = LINK_ACT_EMAIL | LINK_ACT_SNAP)
    {
        VMP_RES_CODE_S stCode{};
        CORE_GetChlResCode(5, &stCode);
        CORE_LINKAGE_CFG_S stCfg{};
        EXPECT_EQ(0u, CORE_LinkageInit(&stCfg.stRule));
        stCfg.stResCode = stCode;
        stCfg.stRule.u16AlarmType = 1;
        stCfg.stRule.u16ActFlag = u16Act;
        for (uint32_t c : lstSnap)
            stCfg.stRule.pu32SnapChlMap[(c - 1) / 32] |= 1u << ((c - 1) % 32);
        EXPECT_EQ(0u, Cfg_Set(CFG_LINKAGE_CMD, &stCfg));
        CORE_LinkageDeInit(&stCfg.stRule);
        return stCode;
    }
    void Camera(std::initializer_list<uint32_t> lstChl)
    {
        for (uint32_t c : lstChl)
            DRV_SRSourceSet(c, 1, kMixer);
        if (m_pFeed == nullptr)
            m_pFeed = std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), kMixer);
    }
    /* The camera plays (or, without one, time passes), the store grabs. */
    void Play(uint32_t u32Ms)
    {
        for (uint32_t i = 0; i < u32Ms; i += 200) {
            if (m_pFeed != nullptr)
                m_pFeed->Play(200);
            else
                Advance(200);
            DRV_SnapPump();
        }
    }
    /* The e-mail pictures the store kept for a channel, oldest first. */
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> StoredPictures(uint32_t u32Chl)
    {
        auto pst = std::make_unique<DRV_SNAP_QUERY_S>();
        memset(pst.get(), 0, sizeof(*pst));
        snprintf(pst->stCond.szHost, sizeof(pst->stCond.szHost), "001");
        pst->stCond.u32ChlNum = 1;
        pst->stCond.au32ChlId[0] = DRV_SNAP_PIC_CHL_BASE + u32Chl;
        pst->stCond.u64TypeMask = DRV_SNAP_TYPE_LINK_MAIL;
        pst->stCond.u32MatchAny = 1;
        pst->stCond.u32End = 0xFFFFFFFF;
        pst->u32Num = 100;
        EXPECT_EQ(0u, DRV_SnapCtl(DRV_SNAP_QUERY_PIC, pst.get(), sizeof(*pst)));
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> vec;
        for (uint32_t i = 0; i < pst->stResult.u32Count; i++) {
            std::ifstream is(DRV_SnapPicPath(pst->astPic[i].szName), std::ios::binary);
            const uint32_t u32Time = pst->astPic[i].u32PicTime;
            vec.emplace_back(u32Time, std::vector<uint8_t>((std::istreambuf_iterator<char>(is)),
                                                           std::istreambuf_iterator<char>()));
        }
        return vec;
    }
    /* Python's reading of a received mail; attachments in DIR/att_N. */
    std::map<std::string, std::string> Check(const std::string &strName, const std::string &strDir)
    {
        m_pRoot->WriteFile(strDir.substr(m_pRoot->Dir().size()) + "/.keep", "");
        TestProcess p({"python3", TestSourceDir() + "/tests/support/mail_check.py", m_strDir + "/" + strName, strDir},
                      m_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(p.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << p.Stderr();
        std::map<std::string, std::string> map;
        std::istringstream is(p.Stdout());
        for (std::string strLine; std::getline(is, strLine);) {
            const size_t ulEq = strLine.find('=');
            if (ulEq != std::string::npos)
                map[strLine.substr(0, ulEq)] = strLine.substr(ulEq + 1);
        }
        return map;
    }
    static std::vector<uint8_t> ReadAll(const std::string &strPath)
    {
        std::ifstream is(strPath, std::ios::binary);
        return {std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>()};
    }
    /* Every attachment of a picture mail is one of the channel's stored
     * pictures, in order, named after its channel and the time it reached
     * the mail job: when the store took it or later (the platform hands
     * pictures over on a thread of its own, late on a busy machine), and
     * no later than now, after the mail came. */
    void ExpectPictures(const std::map<std::string, std::string> &map, const std::string &strDir, const char *pszChl,
                        uint32_t u32Chl, size_t ulCount)
    {
        const auto vecStored = StoredPictures(u32Chl);
        const auto u32Now = static_cast<uint32_t>(SYS_ClockRealTimeSec());
        ASSERT_EQ(std::to_string(ulCount), map.at("attachments"));
        ASSERT_LE(ulCount, vecStored.size());
        uint32_t u32Prev = 0;
        for (size_t n = 0; n < ulCount; n++) {
            EXPECT_EQ(vecStored[n].second, ReadAll(strDir + "/att_" + std::to_string(n))) << pszChl << " " << n;
            const std::string strName = map.at("att_" + std::to_string(n));
            uint32_t u32Named = 0;
            for (uint32_t t = std::max(vecStored[n].first, u32Prev); t <= u32Now && u32Named == 0; t++)
                if (strName == __Email_GetPicName(t, pszChl))
                    u32Named = t;
            EXPECT_NE(0u, u32Named) << strName << ": not named after a time from " << vecStored[n].first << " to "
                                    << u32Now;
            u32Prev = std::max(u32Prev, u32Named);
        }
    }
    std::unique_ptr<StorFeeder> m_pFeed;
};

/* 11005 for a motion alarm of channel 5 linked to snapshot channels 2 and
 * 5: the plain mail, and one mail per channel (A2, D5) with the three
 * pictures the store captured, decoded by Python byte for byte. */
TEST_F(MailPictures, PlainMailAndOnePictureMailPerSnapshotChannel)
{
    SmtpServer stSrv;
    ASSERT_TRUE(stSrv.Start(m_strDir, {"--user", "alice", "--password", "pw"})) << stSrv.Stderr();
    Configure(stSrv.Port(), 2);
    const VMP_RES_CODE_S stSource = Rule({2, 5});
    Camera({2, 5});
    EXPECT_EQ(0u, Alarm(1, stSource));
    Play(8000);
    ASSERT_TRUE(WaitUntil([&] { return !stSrv.Read("mail_2.eml").empty(); }));
    std::map<std::string, std::map<std::string, std::string>> mapBySnap;
    for (int n = 0; n < 3; n++) {
        const std::string strDir = m_pRoot->Path("/check" + std::to_string(n));
        auto map = Check("mail_" + std::to_string(n) + ".eml", strDir);
        EXPECT_EQ("0", map["defects"]);
        const std::string strSubject = map["subject"];
        const std::string strKey = strSubject.find("A2)") != std::string::npos   ? "A2"
                                   : strSubject.find("D5)") != std::string::npos ? "D5"
                                                                                 : "plain";
        map["dir"] = strDir;
        EXPECT_TRUE(mapBySnap.emplace(strKey, map).second) << strSubject;
    }
    ASSERT_EQ(3u, mapBySnap.size());
    EXPECT_EQ("0", mapBySnap["plain"]["attachments"]);
    EXPECT_EQ("multipart/alternative,text/plain", mapBySnap["plain"]["layout"]);
    EXPECT_EQ("multipart/mixed,multipart/alternative,text/plain,image/jpeg,image/jpeg,image/jpeg",
              mapBySnap["A2"]["layout"]);
    ExpectPictures(mapBySnap["A2"], mapBySnap["A2"]["dir"], "A2", 2, 3);
    ExpectPictures(mapBySnap["D5"], mapBySnap["D5"]["dir"], "D5", 5, 3);
    EXPECT_EQ("1", mapBySnap["D5"]["x-priority"]);
    EXPECT_TRUE(DRV_SnapTasks().empty()) << "each capture ended after its three pictures";
    EXPECT_TRUE(stSrv.Read("mail_3.eml").empty());
}

/* The picture wait on the platform clock: interval 2 s waits 2 x 2 + 5 =
 * 9 s, checked by the 1 s timer; a job whose camera went away after one
 * picture leaves the wait then and is mailed with that picture. A tamper alarm and a rule
 * without the snapshot action start no capture. */
TEST_F(MailPictures, PictureWaitEndsOnThePlatformClock)
{
    SmtpServer stSrv;
    ASSERT_TRUE(stSrv.Start(m_strDir, {"--user", "alice", "--password", "pw"})) << stSrv.Stderr();
    Configure(stSrv.Port(), 2);
    const VMP_RES_CODE_S stSource = Rule({2});
    Camera({2});
    EXPECT_EQ(0u, Alarm(1, stSource));
    const uint64_t u64Start = SYS_ClockMonoMs();
    ASSERT_EQ(1u, DRV_SnapTasks().size());
    while (DRV_SnapTasks().at(0).u64Pictures == 0 && SYS_ClockMonoMs() - u64Start < 5000)
        Play(200);
    ASSERT_EQ(1u, DRV_SnapTasks().at(0).u64Pictures);
    DRV_SRSourceSet(2, 1, 0);
    m_pFeed.reset();
    ASSERT_TRUE(WaitUntil([&] { return !stSrv.Read("mail_0.eml").empty(); })) << "the plain mail";
    Advance(u64Start + 8800 - SYS_ClockMonoMs());
    Settle();
    EXPECT_FALSE(m_pLog->Has("EmailLinkGrab TimeOut")) << "still waiting after 8 ticks";
    EXPECT_TRUE(stSrv.Read("mail_1.eml").empty());
    /* The next tick after 9 s ends the wait (a tick the jump skipped comes
     * a period after the late one). */
    Advance(1400);
    ASSERT_TRUE(m_pLog->WaitFor("EmailLinkGrab TimeOut:szChlIdDesc=D1, u32TaskID="));
    ASSERT_TRUE(WaitUntil([&] { return !stSrv.Read("mail_1.eml").empty(); }));
    const std::string strDir = m_pRoot->Path("/check");
    const auto map = Check("mail_1.eml", strDir);
    ExpectPictures(map, strDir, "A2", 2, 1);

    /* Tamper (type 3) and a rule without snapshots: the plain mail only. */
    const size_t ulTasks = DRV_SnapTasks().size();
    EXPECT_EQ(0u, Alarm(3, stSource));
    (void)Rule({2}, LINK_ACT_EMAIL);
    EXPECT_EQ(0u, Alarm(1, stSource));
    EXPECT_EQ(ulTasks, DRV_SnapTasks().size());
    ASSERT_TRUE(WaitUntil([&] { return !stSrv.Read("mail_3.eml").empty(); }));
    Play(12000);
    Settle();
    EXPECT_TRUE(stSrv.Read("mail_4.eml").empty());
}

} // namespace
