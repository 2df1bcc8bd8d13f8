/*
 * The e-mail commands of the "net" module against a real SMTP server
 * (aiosmtpd on loopback): the test mail's statuses, STARTTLS with a test
 * CA, plain sending with TLS off, and the settings record's password rules.
 */
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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
    uint16_t Alarm(uint16_t u16Type)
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

} // namespace
