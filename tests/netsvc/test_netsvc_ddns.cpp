/*
 * DDNS settings and the public update client against the scripted DDNS
 * service of tests/support (plain HTTP and HTTPS), paced by the 30 s timer
 * on the virtual clock.
 */
#include "platform/bp/bp_speclog.h"
#include "src/frame/core_optlog.h"
#include "src/cloud/cloud_xml.h"
#include "src/mt/mt.h"
#include "src/net/net_ddns.h"
#include "platform/bp/bp_md5.h"

#include <functional>
#include "tests/net/net_module_env.h"
#include "tests/support/ddns_fake.h"

namespace {

constexpr uint32_t kTickMs = 30000;
constexpr const char *kDynOpen = "GET /nic/update?hostname=cam.example.net&wildcard=NOCHG&mx=NOCHG&backmx=NOCHG HTTP/1.0";

/* Base64 of "user1:pw:secret", the Basic credentials of Account(). */
constexpr const char *kBasic = "Basic dXNlcjE6cHc6c2VjcmV0";

CFG_DDNS_S Stored()
{
    CFG_DDNS_S st{};
    EXPECT_EQ(0u, Cfg_GetLen(CFG_DDNS_CMD, &st, sizeof(st)));
    return st;
}

class DdnsEnv : public NetEnv {
protected:
    void SetUp() override
    {
        for (auto pfnDescs : {DDNS_CfgDescs, MT_CfgDescs}) {
            uint32_t u32Num = 0;
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        NetEnv::SetUp();
    }
    void TearDown() override
    {
        NetEnv::TearDown();
        BP_LOG_SpecLogClose();
    }
    /* Operation-log entries of major type 3 with that minor type. */
    static uint32_t OptLogs(uint16_t u16Minor)
    {
        CORE_OPT_LOG_S stOne{};
        BP_LOG_SPEC_QUERY_S stQ{.u16Major = 3, .u16Minor = u16Minor, .u32Start = 0, .u32End = 0xFFFFFFFF,
                                .u32First = 1, .u32MaxNum = 1, .pBuf = &stOne, .u32RetNum = 0, .u32Total = 0,
                                .u32ReadStatus = 0};
        EXPECT_EQ(0u, BP_LOG_SpecLogQuery(&stQ));
        return stQ.u32Total;
    }
    /* What start-up finds: the public client in the factory mask, a
     * configured DynDNS account on the fake, the echo page on the fake. */
    void BeforeNet() override
    {
        const std::string strDir = m_pRoot->Path("/var/ddns");
        ASSERT_EQ(0, mkdir(strDir.c_str(), 0755));
        ASSERT_EQ(0u, BP_LOG_SpecLogInit(200));
        ASSERT_TRUE(m_stFake.Start(strDir, Tls()));
        m_stFake.SetAnswers(Answers("good 192.0.2.7"));
        std::vector<uint8_t> vecCustom(CFG_CUSTOM_MADE_LEN);
        const uint32_t u32Mask = Mask();
        memcpy(vecCustom.data() + 176, &u32Mask, 4);
        ASSERT_EQ(0u, Cfg_SetLen(CFG_CUSTOM_MADE_CMD, vecCustom.data(), CFG_CUSTOM_MADE_LEN));
        CFG_DDNS_FACTORY_S stFac{};
        snprintf(stFac.szEchoUrl, sizeof(stFac.szEchoUrl), "http://127.0.0.1:%u/echo", m_stFake.Port());
        snprintf(stFac.aszServer[1], sizeof(stFac.aszServer[1]), "dynupdate.example.org");
        ASSERT_EQ(0u, Cfg_SetLen(CFG_DDNS_FACTORY_CMD, &stFac, sizeof(stFac)));
        CFG_DDNS_S stCfg = Account(StartType(), Tls() ? "https://localhost" : "127.0.0.1");
        stCfg.u32Enable = StartEnabled() ? 1 : 0;
        ASSERT_EQ(0u, Cfg_SetLen(CFG_DDNS_CMD, &stCfg, sizeof(stCfg)));
    }
    virtual bool Tls() const { return false; }
    virtual bool StartEnabled() const { return true; }
    virtual uint32_t StartType() const { return DDNS_TYPE_DYNDNS; }
    virtual uint32_t Mask() const { return DDNS_MASK_DYNDNS | DDNS_MASK_NOIP | DDNS_MASK_VANDRY; }

    CFG_DDNS_S Account(uint32_t u32Type, const char *pszServer) const
    {
        CFG_DDNS_S st{};
        st.u32Enable = 1;
        st.u32DdnsType = u32Type;
        snprintf(st.szDomain, sizeof(st.szDomain), "cam.example.net");
        snprintf(st.szServerAddr, sizeof(st.szServerAddr), "%s", pszServer);
        snprintf(st.szUserName, sizeof(st.szUserName), "user1");
        snprintf(st.szPassword, sizeof(st.szPassword), "pw:secret");
        st.u16Port = m_stFake.Port();
        return st;
    }
    static std::vector<DdnsFake::ANSWER_S> Answers(const std::string &strUpdate, const std::string &strEcho = "192.0.2.7")
    {
        return {{"/nic/update", 200, strUpdate}, {"/echo", 200, strEcho}};
    }
    /* One timer tick, waited for: the timer runs on its own thread. */
    void Tick()
    {
        const uint32_t u32Before = DDNS_TickTotal();
        Advance(kTickMs);
        ASSERT_TRUE(WaitUntil([&] { return DDNS_TickTotal() == u32Before + 1; }, kWaitMs));
    }
    bool WaitRequests(size_t ulNum) const
    {
        return WaitUntil([&] { return m_stFake.Requests().size() >= ulNum; }, kWaitMs);
    }
    /* The client's command has ended once its run state is idle again. */
    static bool WaitIdle()
    {
        return WaitUntil([] { return __DDNS_PublicDdnsSnap().u32RunState == 1; }, kWaitMs);
    }
    VmpRequest SetReq(const CFG_DDNS_S &st)
    {
        VMP_DDNS_INFO_S stInfo{};
        stInfo.u32DdnsType = st.u32DdnsType;
        memcpy(stInfo.szText1, st.szDomain, 64);
        memcpy(stInfo.szServerAddr, st.szServerAddr, 64);
        memcpy(stInfo.szText3, st.szUserName, 64);
        memcpy(stInfo.szText4, st.szPassword, 64);
        stInfo.u32Value = st.u16Port;
        return Req(VMP_MSG_SET_DDNS_INFO).Ie(VMP_IE_ENABLED, IE_ENABLED_S{st.u32Enable}).Ie(VMP_IE_DDNS_INFO, stInfo);
    }
    /* IE 676 of a query (optionally naming a type), and its enable flag. */
    VMP_DDNS_INFO_S Query(int64_t s64Type = -1, uint32_t *pu32Enable = nullptr)
    {
        VmpRequest stReq = Req(VMP_MSG_QUERY_DDNS_INFO);
        if (s64Type >= 0)
            stReq.Ie(VMP_IE_DDNS_TYPE, VMP_DDNS_TYPE_S{static_cast<uint32_t>(s64Type)});
        const VmpFrame stRsp = Call(stReq);
        EXPECT_EQ(0u, stRsp.stHead.u16Status);
        VMP_DDNS_INFO_S st{};
        for (const auto &stIe : stRsp.vecIes) {
            if (stIe.u16Type == VMP_IE_DDNS_INFO && stIe.vecBody.size() == sizeof(st))
                memcpy(&st, stIe.vecBody.data(), sizeof(st));
            if (stIe.u16Type == VMP_IE_ENABLED && pu32Enable != nullptr && stIe.vecBody.size() >= 4)
                memcpy(pu32Enable, stIe.vecBody.data(), 4);
        }
        return st;
    }
    uint32_t ExtStatus()
    {
        const VmpFrame stRsp = Call(VmpRequest(VMP_MSG_QRY_DDNS_EXT_STAT, m_stClient.NextSeq()));
        for (const auto &stIe : stRsp.vecIes)
            if (stIe.u16Type == VMP_IE_SERVICE_STATUS && stIe.vecBody.size() == sizeof(VMP_SERVICE_STATUS_S))
                return stIe.vecBody[0];
        return 0xFF;
    }

    DdnsFake m_stFake;
};

/* Start-up opens the configured account: the protocol's request line, the
 * Basic header of the stored account, the fixed user agent; the answered
 * address is kept and both queries report registered, without the
 * password. */
TEST_F(DdnsEnv, StartUpRegistersAgainstTheServiceAndQueriesHideThePassword)
{
    ASSERT_TRUE(WaitRequests(1));
    const std::vector<std::string> vec = m_stFake.Requests();
    EXPECT_EQ(std::string(kDynOpen) + "\t" + kBasic + "\tNVR curl/7.38", vec[0]);
    ASSERT_TRUE(WaitUntil([] { return __DDNS_PublicDdnsSnap().u32Registered == 1; }, kWaitMs));
    EXPECT_STREQ("192.0.2.7", __DDNS_PublicDdnsSnap().szAddr);

    uint32_t u32Enable = 0;
    const VMP_DDNS_INFO_S st = Query(-1, &u32Enable);
    EXPECT_EQ(1u, u32Enable);
    EXPECT_EQ(1u, st.u32State);
    EXPECT_STREQ("cam.example.net", st.szText1);
    EXPECT_STREQ("user1", st.szText3);
    EXPECT_EQ(std::string(64, '\0'), std::string(st.szText4, 64)) << "password answered zeroed";
    EXPECT_EQ(m_stFake.Port(), st.u32Value);
    EXPECT_EQ(1u, ExtStatus());
    EXPECT_FALSE(m_pLog->Has("pw:secret")) << "no log line carries the password";
}

/* Asking for another type offers that type's default server; the private
 * type offers the cloud server; a type outside the table an empty one. */
TEST_F(DdnsEnv, QueryOfAnotherTypeOffersItsDefaultServer)
{
    CFG_CLOUD_S stCloud{};
    snprintf(stCloud.szServerAddr, sizeof(stCloud.szServerAddr), "cloud.example.org");
    ASSERT_EQ(0u, Cfg_SetLen(CFG_CLOUD_CMD, &stCloud, sizeof(stCloud)));
    const struct {
        uint32_t u32Type;
        const char *pszServer;
    } astCases[] = {
        {DDNS_TYPE_NOIP, "dynupdate.example.org"},
        {DDNS_TYPE_PRIVATE, "cloud.example.org"},
        {7, ""},
        {DDNS_TYPE_SORVIK, ""}, /* no factory value on a PC */
    };
    for (const auto &stCase : astCases) {
        uint32_t u32Enable = 0;
        const VMP_DDNS_INFO_S st = Query(stCase.u32Type, &u32Enable);
        EXPECT_EQ(stCase.u32Type, st.u32DdnsType);
        EXPECT_EQ(0u, st.u32State);
        EXPECT_EQ(80u, st.u32Value);
        EXPECT_STREQ(stCase.pszServer, st.szServerAddr) << stCase.u32Type;
        EXPECT_STREQ("", st.szText1);
        EXPECT_STREQ("", st.szText3);
        EXPECT_EQ(1u, u32Enable) << "the configured enable flag";
    }
    EXPECT_STREQ("cam.example.net", Query(DDNS_TYPE_DYNDNS).szText1) << "the configured type answers its settings";
}

/* Each protocol's answers to result codes and the registered flag, over
 * the wire. Keywords compare without letter case. */
TEST_F(DdnsEnv, AnswersMapToResultsPerProtocol)
{
    ASSERT_TRUE(WaitIdle());
    const struct {
        uint32_t u32Type;
        const char *pszAnswer;
        uint32_t u32Result;
        uint32_t u32Registered;
        const char *pszAddr; /* kept address afterwards */
        uint16_t u16Minor;   /* operation-log entry written; 0 none */
    } astCases[] = {
        {DDNS_TYPE_DYNDNS, "good 198.51.100.4", DDNS_R_GOOD, 1, "198.51.100.4", 537},
        {DDNS_TYPE_DYNDNS, "nochg 198.51.100.5\\n", DDNS_R_NOCHG, 1, "198.51.100.5", 0},
        {DDNS_TYPE_DYNDNS, "good", DDNS_R_GOOD, 1, "198.51.100.5", 537},
        {DDNS_TYPE_DYNDNS, "good 127.0.0.1", DDNS_R_LOOPBACK, 0, "198.51.100.5", 0},
        {DDNS_TYPE_DYNDNS, "badauth", DDNS_R_BADAUTH, 0, "198.51.100.5", 538},
        {DDNS_TYPE_DYNDNS, "!donator", DDNS_R_DONATOR, 0, "198.51.100.5", 0},
        {DDNS_TYPE_DYNDNS, "notfqdn", DDNS_R_NOTFQDN, 0, "198.51.100.5", 0},
        {DDNS_TYPE_DYNDNS, "nohost", DDNS_R_NOHOST, 0, "198.51.100.5", 539},
        {DDNS_TYPE_DYNDNS, "numhost", DDNS_R_NUMHOST, 0, "198.51.100.5", 0},
        {DDNS_TYPE_DYNDNS, "abuse", DDNS_R_ABUSE, 0, "198.51.100.5", 0},
        {DDNS_TYPE_DYNDNS, "badagent", DDNS_R_BADAGENT, 0, "198.51.100.5", 0},
        {DDNS_TYPE_DYNDNS, "dnserr", DDNS_R_DNSERR, 0, "198.51.100.5", 0},
        {DDNS_TYPE_DYNDNS, "911", DDNS_R_911, 0, "198.51.100.5", 0},
        {DDNS_TYPE_VANDRY, "good 198.51.100.6", DDNS_R_GOOD, 1, "198.51.100.6", 537},
        {DDNS_TYPE_NOIP, "good 198.51.100.7", DDNS_R_GOOD, 1, "198.51.100.7", 537},
        {DDNS_TYPE_NOIP, "Notfqdn", DDNS_R_911, 0, "198.51.100.7", 0},
        {DDNS_TYPE_NOIP, "badauth", DDNS_R_BADAUTH, 0, "198.51.100.7", 538},
        {DDNS_TYPE_NOIP, "", BP_E_PARAM, 0, "198.51.100.7", 0},
    };
    for (const auto &stCase : astCases) {
        m_stFake.SetAnswers(Answers(stCase.pszAnswer));
        const size_t ulBefore = m_stFake.Requests().size();
        uint32_t au32Logs[4] = {};
        for (uint16_t i = 0; i < 4; i++)
            au32Logs[i] = OptLogs(static_cast<uint16_t>(537 + i));
        /* A new account each time, so the set always counts as a change. */
        CFG_DDNS_S st = Account(stCase.u32Type, "127.0.0.1");
        snprintf(st.szDomain, sizeof(st.szDomain), "cam%zu.example.net", ulBefore);
        ASSERT_EQ(0u, Status(SetReq(st)));
        ASSERT_TRUE(WaitRequests(ulBefore + 1)) << stCase.pszAnswer;
        ASSERT_TRUE(WaitUntil([&] { return __DDNS_PublicDdnsSnap().u32LastResult == stCase.u32Result; }, kWaitMs))
            << stCase.u32Type << " '" << stCase.pszAnswer << "' gave " << __DDNS_PublicDdnsSnap().u32LastResult;
        const DDNS_STATE_S stState = __DDNS_PublicDdnsSnap();
        EXPECT_EQ(stCase.u32Registered, stState.u32Registered) << stCase.pszAnswer;
        EXPECT_STREQ(stCase.pszAddr, stState.szAddr) << stCase.pszAnswer;
        EXPECT_EQ(stCase.u32Registered, ExtStatus()) << stCase.pszAnswer;
        for (uint16_t i = 0; i < 4; i++)
            EXPECT_EQ(au32Logs[i] + (stCase.u16Minor == 537 + i ? 1 : 0), OptLogs(static_cast<uint16_t>(537 + i)))
                << stCase.pszAnswer << " minor " << 537 + i;
        const std::string strReq = m_stFake.Requests().back();
        EXPECT_EQ(0u, strReq.find("GET /nic/update?hostname=cam")) << strReq;
        EXPECT_EQ(stCase.u32Type != DDNS_TYPE_NOIP, strReq.find("&wildcard=NOCHG") != std::string::npos) << strReq;
    }
}

/* Timer pacing: a failed update is sent again on the next tick; after bad
 * authentication nothing is sent until the due tick (one in ten), whose
 * check fetches the echo page and updates because the address changed. */
TEST_F(DdnsEnv, TimerRetriesFailuresAtOnceAndBadAuthOnlyOnTheDueTick)
{
    ASSERT_TRUE(WaitRequests(1));
    ASSERT_TRUE(WaitIdle());
    /* Failure other than 2 and 3: the next tick tries again. */
    m_stFake.SetAnswers(Answers("dnserr"));
    m_stFake.ClearRequests();
    __DDNS_PublicDdnsPostCmd(DDNS_OP_OPEN);
    ASSERT_TRUE(WaitUntil([] { return __DDNS_PublicDdnsSnap().u32LastResult == DDNS_R_DNSERR; }, kWaitMs));
    Tick();
    ASSERT_TRUE(WaitRequests(2));
    ASSERT_TRUE(WaitUntil([] { return __DDNS_PublicDdnsSnap().u32LastResult == DDNS_R_DNSERR; }, kWaitMs));

    /* Bad authentication: quiet until the due tick. */
    m_stFake.SetAnswers(Answers("badauth", "203.0.113.9"));
    __DDNS_PublicDdnsPostCmd(DDNS_OP_OPEN);
    ASSERT_TRUE(WaitUntil([] { return __DDNS_PublicDdnsSnap().u32LastResult == DDNS_R_BADAUTH; }, kWaitMs));
    m_stFake.SetAnswers(Answers("good 203.0.113.9", "203.0.113.9"));
    m_stFake.ClearRequests();
    /* Up to the due tick; an update posted by an earlier tick would come
     * before the echo request. */
    for (uint32_t i = 0; i < 10; i++) {
        Tick();
        if (DDNS_TickCounter() == 0)
            break;
    }
    ASSERT_TRUE(WaitRequests(2)) << "check: echo page, then the update";
    const std::vector<std::string> vec = m_stFake.Requests();
    EXPECT_EQ(0u, vec[0].find("GET /echo HTTP/1.0")) << vec[0];
    EXPECT_EQ(0u, vec[1].find(kDynOpen)) << vec[1];
    ASSERT_TRUE(WaitUntil([] { return __DDNS_PublicDdnsSnap().u32Registered == 1; }, kWaitMs));

    /* Registered and the address unchanged: the due tick's check sends no
     * update and leaves the flag down, so the tick after updates. */
    m_stFake.ClearRequests();
    for (uint32_t i = 0; i < 10; i++) {
        Tick();
        if (DDNS_TickCounter() == 0)
            break;
    }
    ASSERT_TRUE(WaitRequests(1));
    ASSERT_TRUE(WaitUntil([] { return __DDNS_PublicDdnsSnap().u32RunState == 1; }, kWaitMs));
    EXPECT_EQ(1u, m_stFake.Requests().size()) << "only the echo page";
    EXPECT_EQ(0u, __DDNS_PublicDdnsSnap().u32Registered);
    Tick();
    ASSERT_TRUE(WaitRequests(2));
    EXPECT_EQ(0u, m_stFake.Requests()[1].find(kDynOpen));
}

/* The set command: what is stored, and when the client sends. */
TEST_F(DdnsEnv, SetStoresTheRecordAndPostsOnlyForChanges)
{
    ASSERT_TRUE(WaitRequests(1));
    ASSERT_TRUE(WaitUntil([] { return __DDNS_PublicDdnsSnap().u32Registered == 1; }, kWaitMs));

    /* Type 32 is refused and nothing is stored. */
    CFG_DDNS_S st = Account(DDNS_TYPE_LIMIT, "127.0.0.1");
    EXPECT_EQ(BP_E_PARAM, Status(SetReq(st)));
    EXPECT_EQ(DDNS_TYPE_DYNDNS, Stored().u32DdnsType);

    /* An empty password keeps the stored one for the same account, and a
     * password change of a registered account sends nothing. */
    m_stFake.ClearRequests();
    st = Account(DDNS_TYPE_DYNDNS, "127.0.0.1");
    memset(st.szPassword, 0, sizeof(st.szPassword));
    EXPECT_EQ(0u, Status(SetReq(st)));
    EXPECT_STREQ("pw:secret", Stored().szPassword);
    snprintf(st.szPassword, sizeof(st.szPassword), "other");
    EXPECT_EQ(0u, Status(SetReq(st)));
    EXPECT_STREQ("other", Stored().szPassword);
    Settle();
    EXPECT_TRUE(m_stFake.Requests().empty());

    /* Another user name with an empty password: stored empty, never the old
     * account's password. */
    snprintf(st.szUserName, sizeof(st.szUserName), "user2");
    memset(st.szPassword, 0, sizeof(st.szPassword));
    EXPECT_EQ(0u, Status(SetReq(st)));
    EXPECT_STREQ("", Stored().szPassword);

    /* Disabling sends the offline request and the flag drops. */
    m_stFake.ClearRequests();
    st.u32Enable = 0;
    EXPECT_EQ(0u, Status(SetReq(st)));
    ASSERT_TRUE(WaitRequests(1));
    EXPECT_NE(std::string::npos, m_stFake.Requests()[0].find("&offline=YES HTTP/1.0"));
    EXPECT_EQ(0u, ExtStatus());
    EXPECT_EQ(0u, Stored().u32Enable);

    /* Disabled: the timer sends nothing. */
    m_stFake.ClearRequests();
    for (uint32_t i = 0; i < 10; i++) {
        Tick();
    }
    EXPECT_TRUE(m_stFake.Requests().empty());
}

/* A service written "https://host" is reached over TLS, verified against
 * the CA of the factory setting; without it the system store refuses the
 * test certificate and nothing registers. */
class DdnsTlsEnv : public DdnsEnv {
protected:
    bool Tls() const override { return true; }
    bool StartEnabled() const override { return false; }
};

TEST_F(DdnsTlsEnv, HttpsServerVerifiedWithTheFactoryCa)
{
    CFG_DDNS_S st = Account(DDNS_TYPE_NOIP, "https://localhost");
    EXPECT_EQ(0u, Status(SetReq(st)));
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(WaitUntil([] { return __DDNS_PublicDdnsSnap().u32LastResult == DDNS_R_UNSENT; }, kWaitMs));
    EXPECT_TRUE(m_stFake.Requests().empty()) << "an unverified peer is sent nothing";

    CFG_TLS_CA_S stCa{};
    snprintf(stCa.szCaFile, sizeof(stCa.szCaFile), "/var/ddns/ca.pem");
    ASSERT_EQ(0u, Cfg_SetLen(CFG_TLS_CA_CMD, &stCa, sizeof(stCa)));
    __DDNS_PublicDdnsPostCmd(DDNS_OP_OPEN);
    ASSERT_TRUE(WaitRequests(1));
    EXPECT_EQ("GET /nic/update?hostname=cam.example.net HTTP/1.0\t" + std::string(kBasic) + "\tNVR curl/7.38",
              m_stFake.Requests()[0]);
    EXPECT_TRUE(WaitUntil([] { return __DDNS_PublicDdnsSnap().u32Registered == 1; }, kWaitMs));
}

TEST(DdnsUrl, ServiceUrlAndLogMasking)
{
    CFG_DDNS_S st{};
    snprintf(st.szDomain, sizeof(st.szDomain), "a b&c.example.net");
    st.u16Port = 80;
    const struct {
        const char *pszServer;
        const char *pszWant;
    } astCases[] = {
        {"upd.example.org", "http://upd.example.org:80/u?h=a%20b%26c.example.net&x"},
        {"http://upd.example.org", "http://upd.example.org:80/u?h=a%20b%26c.example.net&x"},
        {"https://upd.example.org", "https://upd.example.org:443/u?h=a%20b%26c.example.net&x"},
        {"upd.example.org/evil?", ""},
        {"user@upd.example.org", ""},
        {"", ""},
    };
    for (const auto &stCase : astCases) {
        snprintf(st.szServerAddr, sizeof(st.szServerAddr), "%s", stCase.pszServer);
        EXPECT_EQ(stCase.pszWant, DDNS_ServiceUrl(st, "/u?h=", "&x")) << stCase.pszServer;
    }
    EXPECT_EQ("http://h:80/u?user=a&pass=***&x=1", DDNS_MaskUrl("http://h:80/u?user=a&pass=s3&x=1"));
    EXPECT_EQ("http://h/u?pwd=***", DDNS_MaskUrl("http://h/u?pwd=s3"));
    EXPECT_EQ("http://h/u?hostname=x", DDNS_MaskUrl("http://h/u?hostname=x"));
}

/* The shared XML helpers: declaration, root and text elements as a peer
 * parses them back, markup in values escaped. */
TEST(CloudXml, DocumentWithTextElements)
{
    mxml_node_t *pstRoot = nullptr;
    mxml_node_t *pstDoc = nullptr;
    ASSERT_EQ(0u, CLOUD_XmlNewDocument("body", &pstRoot, &pstDoc));
    EXPECT_EQ(0u, CLOUD_XmlNewTextElement(pstRoot, "t", "Enable"));
    EXPECT_EQ(0u, CLOUD_XmlNewTextElement(pstRoot, "d", "a<b&c"));
    EXPECT_EQ(0u, CLOUD_XmlNewTextElement(pstRoot, "e", ""));
    EXPECT_EQ(BP_E_NULL, CLOUD_XmlNewTextElement(nullptr, "x", "y"));
    EXPECT_EQ(BP_E_NULL, CLOUD_XmlNewTextElement(pstRoot, "x", nullptr));
    char szOut[512] = {};
    ASSERT_GT(mxmlSaveString(pstDoc, szOut, sizeof(szOut), MXML_NO_CALLBACK), 0);
    mxmlDelete(pstDoc);
    const std::string strOut = szOut;
    EXPECT_EQ(0u, strOut.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("<body><t>Enable</t><d>a&lt;b&amp;c</d><e></e></body>")) << strOut;

    mxml_node_t *pstBack = mxmlLoadString(nullptr, szOut, MXML_OPAQUE_CALLBACK);
    ASSERT_NE(nullptr, pstBack);
    mxml_node_t *pstD = mxmlFindElement(pstBack, pstBack, "d", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(nullptr, pstD);
    EXPECT_STREQ("a<b&c", mxmlGetOpaque(pstD));
    mxmlDelete(pstBack);
    EXPECT_EQ(BP_E_NULL, CLOUD_XmlNewDocument(nullptr, &pstRoot, &pstDoc));
}


/* ---- The private service ---- */

constexpr const char *kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::string Answer(const char *pszType, const std::string &strRest)
{
    return std::string(kXmlHead) + "<root><t>" + pszType + "</t>" + strRest + "</root>";
}

/* The body of a logged POST (the fake's fourth column). */
std::string BodyOf(const std::string &strLine)
{
    const size_t ulTab = strLine.rfind('\t');
    return ulTab == std::string::npos ? "" : strLine.substr(ulTab + 1);
}

std::string Element(const std::string &strXml, const std::string &strName)
{
    const size_t ulOpen = strXml.find("<" + strName + ">");
    const size_t ulClose = strXml.find("</" + strName + ">");
    if (ulOpen == std::string::npos || ulClose == std::string::npos)
        return "<none>";
    return strXml.substr(ulOpen + strName.size() + 2, ulClose - ulOpen - strName.size() - 2);
}

class DdnsPrivateEnv : public DdnsEnv {
protected:
    uint32_t StartType() const override { return DDNS_TYPE_PRIVATE; }
    uint32_t Mask() const override { return DDNS_MASK_PRIVATE; }
    bool StartEnabled() const override { return false; }
    /* Answers of the service: enable and keep-alive by their results. */
    void Serve(const std::string &strEnable, const std::string &strKeepAlive = "<r>ok</r><kt>60</kt>",
               const std::string &strTest = "<r>ok</r>") const
    {
        m_stFake.SetAnswers({{"/d#DdnsEnable", 200, Answer("DdnsEnable", strEnable)},
                             {"/d#DdnsKeepAlive", 200, Answer("DdnsKeepAlive", strKeepAlive)},
                             {"/d#DdnsDisable", 200, Answer("DdnsDisable", "")},
                             {"/d#DdnsNameTest", 200, Answer("DdnsNameTest", strTest)}});
    }
    CFG_DDNS_S Private(uint32_t u32Enable = 1, const char *pszServer = "127.0.0.1") const
    {
        CFG_DDNS_S st = Account(DDNS_TYPE_PRIVATE, pszServer);
        st.u32Enable = u32Enable;
        return st;
    }
    static bool WaitPrivate(const std::function<bool(const DDNS_PRIVATE_CTX_S &)> &fn)
    {
        return WaitUntil([&] {
            const DDNS_PRIVATE_CTX_S st = DDNS_PrivateDdnsSnap();
            return st.u32RunState == 1 && fn(st);
        }, kWaitMs);
    }
    /* Posts seen so far whose message type is pszType. */
    std::vector<std::string> Posts(const char *pszType) const
    {
        std::vector<std::string> vec;
        for (const std::string &str : m_stFake.Requests())
            if (Element(BodyOf(str), "t") == pszType)
                vec.push_back(BodyOf(str));
        return vec;
    }
    uint16_t TestName(uint32_t u32Type, const char *pszHost, const char *pszServer, uint16_t u16Port)
    {
        VMP_DDNS_TEST_S st{};
        st.u32DdnsType = u32Type;
        snprintf(st.szText1, sizeof(st.szText1), "%s", pszHost);
        snprintf(st.szText2, sizeof(st.szText2), "%s", pszServer);
        memcpy(st.szText3, &u16Port, sizeof(u16Port));
        return Status(Req(VMP_MSG_TEST_DDNS).Ie(VMP_IE_DDNS_TEST, st));
    }
};

/* An enable answered ok registers; the first keep-alive leaves one second
 * later with the addresses and ports; the server's kt sets the next one and
 * its ki names the server it goes to. */
TEST_F(DdnsPrivateEnv, EnableThenKeepAlivesAtTheIntervalAndServerTheServiceSets)
{
    Serve("<r>ok</r>");
    EXPECT_EQ(0u, Status(SetReq(Private())));
    ASSERT_TRUE(WaitPrivate([](const auto &st) { return st.u32Registered == 1; }));
    ASSERT_EQ(1u, Posts("DdnsEnable").size());
    const std::string strEnable = Posts("DdnsEnable")[0];
    const std::string strSn = Element(strEnable, "sn");
    EXPECT_EQ(0u, strEnable.find(kXmlHead)) << strEnable;
    EXPECT_EQ("<root><t>DdnsEnable</t><sn>" + strSn + "</sn><n>cam.example.net</n><p>" +
                  Element(strEnable, "p") + "</p></root>",
              strEnable.substr(strlen(kXmlHead)));
    char szDigest[BP_MD5_HEX_SIZE] = {};
    const std::string strIn = strSn + "cam.example.net";
    ASSERT_EQ(0u, BP_MD5Extend(strIn.data(), static_cast<uint32_t>(strIn.size()), szDigest, sizeof(szDigest)));
    EXPECT_EQ(szDigest, Element(strEnable, "p"));
    EXPECT_GE(strSn.size(), 10u);
    EXPECT_EQ(1u, OptLogs(537)) << "a changed enable result is logged";
    EXPECT_EQ(1u, ExtStatus()) << "the private client's flag";

    Advance(999);
    EXPECT_TRUE(Posts("DdnsKeepAlive").empty());
    Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return Posts("DdnsKeepAlive").size() == 1; }, kWaitMs));
    const std::string strKa = Posts("DdnsKeepAlive")[0];
    EXPECT_EQ(strSn, Element(strKa, "sn"));
    EXPECT_EQ("HTTP", Element(strKa, "pl"));
    EXPECT_NE("<none>", Element(strKa, "v"));
    EXPECT_NE("<none>", Element(strKa, "li"));
    EXPECT_NE("<none>", Element(strKa, "ni"));
    EXPECT_NE("<none>", Element(strKa, "lp"));
    EXPECT_EQ("0", Element(strKa, "np")) << "no mapped port while mapping is off";
    ASSERT_TRUE(WaitPrivate([](const auto &st) { return st.u32KeepAliveSec == 60 && st.u32KeepAliveTimer != 0; }));

    /* The next keep-alive goes to the server the answer named: none listens
     * there, so it fails and the tick re-enables at the configured one. */
    Serve("<r>ok</r>", "<r>ok</r><kt>60</kt><ki>127.0.0.2</ki>");
    Advance(60000);
    ASSERT_TRUE(WaitUntil([&] { return Posts("DdnsKeepAlive").size() == 2; }, kWaitMs));
    ASSERT_TRUE(WaitPrivate([](const auto &st) { return st.u32KeepAliveTimer != 0; }));
    EXPECT_STREQ("127.0.0.2", DDNS_PrivateDdnsSnap().szKeepAliveServer);
    Advance(60000);
    ASSERT_TRUE(WaitPrivate([](const auto &st) { return st.u32LastResult == DDNS_R_UNSENT; }));
    EXPECT_EQ(0u, DDNS_PrivateDdnsSnap().u32Registered);
    EXPECT_EQ(2u, Posts("DdnsKeepAlive").size()) << "the other server got it, not the configured one";
    Tick();
    ASSERT_TRUE(WaitUntil([&] { return Posts("DdnsEnable").size() == 2; }, kWaitMs));
    ASSERT_TRUE(WaitPrivate([](const auto &st) { return st.u32Registered == 1; }));
}

/* Enable answers map to results; only a failure that is not the service's
 * answer arms the 30 s retry; a result is logged when it changes. */
TEST_F(DdnsPrivateEnv, EnableResultsAndTheRetryOfUnansweredRequests)
{
    const struct {
        const char *pszAnswer;
        uint32_t u32Result;
    } astCases[] = {
        {"<r>nameconflict</r>", 16}, {"<r>badauth</r>", 14}, {"<r>badnameformat</r>", 15},
        {"<r>nohost</r>", 6},        {"<r>unknown</r>", 12},  {"<r>what</r>", 13},
    };
    for (const auto &stCase : astCases) {
        Serve(stCase.pszAnswer);
        EXPECT_EQ(0u, Status(SetReq(Private())));
        ASSERT_TRUE(WaitPrivate([&](const auto &st) { return st.u32LastResult == stCase.u32Result; }))
            << stCase.pszAnswer;
        const DDNS_PRIVATE_CTX_S st = DDNS_PrivateDdnsSnap();
        EXPECT_EQ(0u, st.u32Registered) << stCase.pszAnswer;
        EXPECT_EQ(0u, st.u32RetryTimer) << "the service answered: no retry";
    }
    EXPECT_EQ(1u, OptLogs(545)) << "name conflict logged once";

    /* Nobody listens: result 13, and the retry re-enables 30 s later; the
     * tick due at the same moment joins it: one request, not two. */
    m_stFake.ClearRequests();
    EXPECT_EQ(0u, Status(SetReq(Private(1, "127.0.0.2"))));
    ASSERT_TRUE(WaitPrivate([](const auto &st) { return st.u32LastResult == DDNS_R_UNSENT && st.u32RetryTimer != 0; }));
    const char *pszSendFail = "Fail to Send Open PrivateDDNS Request";
    EXPECT_EQ(1u, m_pLog->Count(pszSendFail));
    Advance(29999);
    EXPECT_EQ(1u, m_pLog->Count(pszSendFail));
    Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return m_pLog->Count(pszSendFail) >= 2; }, kWaitMs));
    ASSERT_TRUE(WaitPrivate([](const auto &st) { return st.u32RetryTimer != 0; })) << "armed again";
    EXPECT_EQ(2u, m_pLog->Count(pszSendFail));
    EXPECT_TRUE(m_stFake.Requests().empty());
}

/* A disable is sent and clears the state; the name test (1227) answers by
 * the service's result on a thread of its own. */
TEST_F(DdnsPrivateEnv, DisableAndNameTest)
{
    Serve("<r>ok</r>");
    EXPECT_EQ(0u, Status(SetReq(Private())));
    ASSERT_TRUE(WaitPrivate([](const auto &st) { return st.u32Registered == 1; }));
    EXPECT_EQ(0u, Status(SetReq(Private(0))));
    ASSERT_TRUE(WaitUntil([&] { return Posts("DdnsDisable").size() == 1; }, kWaitMs));
    ASSERT_TRUE(WaitPrivate([](const auto &st) { return st.u32Registered == 0 && st.stCfg.szDomain[0] == 0; }));

    const uint16_t u16Port = m_stFake.Port();
    const struct {
        const char *pszTest;
        uint32_t u32Type;
        const char *pszHost;
        const char *pszServer;
        uint16_t u16Status;
    } astCases[] = {
        {"<r>ok</r>", 2, "free.example.net", "127.0.0.1", 0},
        {"<r>badnameformat</r>", 2, "bad_name", "127.0.0.1", 50707},
        {"<r>nameconflict</r>", 2, "taken.example.net", "127.0.0.1", 50705},
        {"<r>badauth</r>", 2, "x.example.net", "127.0.0.1", 50704},
        {"<r>nohost</r>", 2, "x.example.net", "127.0.0.1", 50706},
        {"<r>ok</r>", 2, "x.example.net", "127.0.0.2", 50706},
        {"<r>ok</r>", 0, "x.example.net", "127.0.0.1", 102},
        {"<r>ok</r>", 2, "", "127.0.0.1", 102},
    };
    for (const auto &stCase : astCases) {
        Serve("<r>ok</r>", "<r>ok</r>", stCase.pszTest);
        EXPECT_EQ(stCase.u16Status, TestName(stCase.u32Type, stCase.pszHost, stCase.pszServer, u16Port))
            << stCase.pszTest << " " << stCase.pszServer;
    }
    const std::vector<std::string> vec = Posts("DdnsNameTest");
    ASSERT_FALSE(vec.empty());
    EXPECT_EQ("free.example.net", Element(vec[0], "n"));
    EXPECT_EQ("<none>", Element(vec[0], "v")) << "a name test carries no keep-alive fields";
}

/* Answers the client must survive: not XML (one that libmxml half-builds
 * included), the wrong type (the walk stops before r: the result stays
 * ok), and a huge element. */
TEST(DdnsPrivateParse, AnswersThatAreNotWhatWasAsked)
{
    DDNS_PRIVATE_ANSWER_S st{};
    EXPECT_EQ(DDNS_E_PRIVATE_FAILED, DDNS_PrivateDdnsParseServerResp(2, "not xml <", &st));
    EXPECT_EQ(DDNS_E_PRIVATE_FAILED, DDNS_PrivateDdnsParseServerResp(2, "<>n</\xf2s<>e", &st)); /* leaks nothing */
    EXPECT_EQ(0u, DDNS_PrivateDdnsParseServerResp(2, Answer("DdnsKeepAlive", "<r>badauth</r>"), &st));
    EXPECT_EQ(1u, st.u32Result);
    EXPECT_EQ(0u, st.bResultSeen);
    EXPECT_EQ(0u, DDNS_PrivateDdnsParseServerResp(3, Answer("DdnsKeepAlive", "<r>ok</r><kt>45</kt><ki>" +
                                                                               std::string(500, 'k') + "</ki>"),
                                                  &st));
    EXPECT_EQ(45u, st.u32KeepAliveSec);
    EXPECT_EQ(63u, strlen(st.szKeepAliveServer));
    EXPECT_EQ(0u, DDNS_PrivateDdnsParseServerResp(3, Answer("DdnsKeepAlive", "<r>nohost</r><kt>45</kt>"), &st));
    EXPECT_EQ(6u, st.u32Result);
    EXPECT_EQ(0u, st.bIntervalSeen) << "the walk stops at a failed keep-alive";
}


/* ---- Quov, Mirabec, Kessa and Sorvik ---- */

class DdnsOthersEnv : public DdnsEnv {
protected:
    uint32_t Mask() const override
    {
        return DDNS_MASK_DYNDNS | DDNS_MASK_QUOV | DDNS_MASK_MIRABEC | DDNS_MASK_KESSA | DDNS_MASK_SORVIK;
    }
    bool StartEnabled() const override { return false; }
    void BeforeNet() override
    {
        DdnsEnv::BeforeNet();
        CFG_DDNS_FACTORY_S stFac{};
        ASSERT_EQ(0u, Cfg_GetLen(CFG_DDNS_FACTORY_CMD, &stFac, sizeof(stFac)));
        snprintf(stFac.szKessaKey, sizeof(stFac.szKessaKey), "testkey0123ab");
        ASSERT_EQ(0u, Cfg_SetLen(CFG_DDNS_FACTORY_CMD, &stFac, sizeof(stFac)));
        /* The public client's account has no server: its close on a type
         * change sends nothing. */
        CFG_DDNS_S stCfg = Account(DDNS_TYPE_DYNDNS, "");
        stCfg.u32Enable = 0;
        ASSERT_EQ(0u, Cfg_SetLen(CFG_DDNS_CMD, &stCfg, sizeof(stCfg)));
    }
    static std::string UrlDecode(const std::string &str)
    {
        std::string strOut;
        for (size_t i = 0; i < str.size(); i++) {
            if (str[i] == '%' && i + 2 < str.size()) {
                strOut += static_cast<char>(std::stoi(str.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                strOut += str[i];
            }
        }
        return strOut;
    }
    /* Request lines (path and query) seen so far, in order. */
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> vec;
        for (const std::string &str : m_stFake.Requests()) {
            const size_t ulSp = str.find(' ');
            const size_t ulEnd = str.find(" HTTP/1.0");
            vec.push_back(str.substr(ulSp + 1, ulEnd - ulSp - 1));
        }
        return vec;
    }
    bool WaitLine(const std::string &strPrefix, size_t ulNth = 1) const
    {
        return WaitUntil([&] {
            size_t ulSeen = 0;
            for (const std::string &str : Lines())
                ulSeen += str.rfind(strPrefix, 0) == 0 ? 1 : 0;
            return ulSeen >= ulNth;
        }, kWaitMs);
    }
    void DueTicks()
    {
        for (int i = 0; i < 10; i++)
            Tick();
    }
};

/* Mirabec: the check reads the echo page and updates with the account in
 * the query (and Basic); an unchanged address sends nothing on the next
 * due tick; a refused account is logged once and clears the flag; another
 * type chosen sends nothing to it. */
TEST_F(DdnsOthersEnv, MirabecUpdatesOnlyWhenTheExternalAddressChanges)
{
    m_stFake.SetAnswers({{"/dns", 200, "good"}, {"/echo", 200, "192.0.2.7"}});
    EXPECT_EQ(0u, Status(SetReq(Account(DDNS_TYPE_MIRABEC, "127.0.0.1"))));
    ASSERT_TRUE(WaitLine("/dns"));
    EXPECT_EQ("/dns?hostname=cam.example.net&username=user1&password=pw:secret", Lines().back());
    EXPECT_NE(std::string::npos, m_stFake.Requests().back().find(kBasic));
    ASSERT_TRUE(WaitUntil([] { return DDNS_MirabecDdnsSnap().u32Registered == 1; }, kWaitMs));
    EXPECT_EQ(1u, ExtStatus());
    EXPECT_FALSE(m_pLog->Has("pw:secret")) << "logged URLs mask the password";

    m_stFake.ClearRequests();
    DueTicks();
    ASSERT_TRUE(WaitLine("/echo"));
    ASSERT_TRUE(WaitUntil([] { return DDNS_MirabecDdnsSnap().u32RunState == 2; }, kWaitMs));
    EXPECT_EQ(std::vector<std::string>{"/echo"}, Lines()) << "same address: no update";
    EXPECT_EQ(0u, DDNS_MirabecDdnsSnap().u32Registered) << "the flag stays 0 until the address changes";

    m_stFake.SetAnswers({{"/dns", 200, "badauth"}, {"/echo", 200, "192.0.2.8"}});
    DueTicks();
    ASSERT_TRUE(WaitLine("/dns"));
    ASSERT_TRUE(WaitUntil([] { return DDNS_MirabecDdnsSnap().u32LastResult == DDNS_R_BADAUTH; }, kWaitMs));
    EXPECT_EQ(1u, OptLogs(538));
}

TEST_F(DdnsOthersEnv, MirabecGetsNothingOnceAnotherTypeIsChosen)
{
    m_stFake.SetAnswers({{"/dns", 200, "good"}, {"/echo", 200, "192.0.2.7"}});
    EXPECT_EQ(0u, Status(SetReq(Account(DDNS_TYPE_MIRABEC, "127.0.0.1"))));
    ASSERT_TRUE(WaitUntil([] { return DDNS_MirabecDdnsSnap().u32Registered == 1; }, kWaitMs));
    EXPECT_EQ(0u, Status(SetReq(Account(DDNS_TYPE_NOIP, ""))));
    m_stFake.ClearRequests();
    m_stFake.SetAnswers({{"/dns", 200, "good"}, {"/echo", 200, "192.0.2.8"}});
    DueTicks();
    EXPECT_TRUE(Lines().empty()) << "nothing more goes to the Mirabec service";
}

/* Sorvik: every command checks the account first; "okuser" with a new
 * address updates, "nouser" stops before any update. */
TEST_F(DdnsOthersEnv, SorvikChecksTheAccountBeforeEveryUpdate)
{
    m_stFake.SetAnswers({{"/client/usercheck.aspx", 200, "okuser"},
                         {"/ipcheck.aspx", 200, "192.0.2.9"},
                         {"/nic/update/default.aspx", 200, "good 192.0.2.9"}});
    EXPECT_EQ(0u, Status(SetReq(Account(DDNS_TYPE_SORVIK, "127.0.0.1"))));
    ASSERT_TRUE(WaitLine("/nic/update"));
    EXPECT_EQ((std::vector<std::string>{"/client/usercheck.aspx", "/ipcheck.aspx",
                                        "/nic/update/default.aspx?hostname=cam.example.net&myip=192.0.2.9"}),
              Lines());
    ASSERT_TRUE(WaitUntil([] { return DDNS_SorvikDdnsSnap().u32Registered == 1; }, kWaitMs));
    EXPECT_STREQ("192.0.2.9", DDNS_SorvikDdnsSnap().szAddr);

    m_stFake.ClearRequests();
    m_stFake.SetAnswers({{"/client/usercheck.aspx", 200, "nouser"}, {"/ipcheck.aspx", 200, "192.0.2.10"}});
    DueTicks();
    ASSERT_TRUE(WaitUntil([&] { return m_pLog->Has("User check failed."); }, kWaitMs));
    EXPECT_EQ(std::vector<std::string>{"/client/usercheck.aspx"}, Lines());
    EXPECT_EQ(0u, DDNS_SorvikDdnsSnap().u32Registered);
}

/* Kessa: add with the scrambled MAC after the detection page, an unchanged
 * address checks without a request, a new one updates; "701" clears the
 * flag with its error status. */
TEST_F(DdnsOthersEnv, KessaAddsThenUpdatesOnANewAddress)
{
    m_stFake.SetAnswers({{"/ipdetect.aspx", 200, "192.0.2.7"}, {"/add.aspx", 200, "910"}, {"/update.aspx", 200, "701"}});
    EXPECT_EQ(0u, Status(SetReq(Account(DDNS_TYPE_KESSA, "127.0.0.1"))));
    ASSERT_TRUE(WaitLine("/add.aspx"));
    const std::string strAdd = Lines().back();
    const size_t ulMac = strAdd.find("mac=") + 4;
    const std::string strMac = strAdd.substr(ulMac, strAdd.find('&') - ulMac);
    EXPECT_EQ("/add.aspx?mac=" + strMac + "&dm=cam.example.net&dcod=2&myip=192.0.2.7&oemid=31", strAdd);
    const std::string strB64 = UrlDecode(strMac);
    EXPECT_EQ(24u, strB64.size()) << strMac;
    EXPECT_EQ('=', strB64.back()) << "17 bytes end in one padding character, sent %3D";
    EXPECT_EQ("%3D", strMac.substr(strMac.size() - 3));
    ASSERT_TRUE(WaitUntil([] { return DDNS_KessaDdnsSnap().u32Registered == 1; }, kWaitMs));
    uint32_t u32Reg = 0;
    uint16_t u16Err = 0;
    ASSERT_EQ(0u, DDNS_KessaDdnsQuery(&u32Reg, &u16Err));
    EXPECT_EQ(10u, u16Err);

    m_stFake.ClearRequests();
    DueTicks();
    ASSERT_TRUE(WaitLine("/ipdetect.aspx"));
    ASSERT_TRUE(WaitUntil([] { return DDNS_KessaDdnsSnap().u32RunState == 1; }, kWaitMs));
    EXPECT_EQ(std::vector<std::string>{"/ipdetect.aspx"}, Lines());
    EXPECT_EQ(1u, DDNS_KessaDdnsSnap().u32Registered);

    m_stFake.SetAnswers({{"/ipdetect.aspx", 200, "192.0.2.8"}, {"/update.aspx", 200, "701"}});
    DueTicks();
    ASSERT_TRUE(WaitLine("/update.aspx"));
    EXPECT_EQ("/update.aspx?mac=" + strMac + "&dm=cam.example.net&dcod=2&myip=192.0.2.8", Lines().back())
        << "the registered MAC";
    ASSERT_TRUE(WaitUntil([] { return DDNS_KessaDdnsSnap().u32LastResult == 23; }, kWaitMs));
    ASSERT_EQ(0u, DDNS_KessaDdnsQuery(&u32Reg, &u16Err));
    EXPECT_EQ(0u, u32Reg);
    EXPECT_EQ(13u, u16Err);
}

/* The scrambler XORs every byte with one keystream value of the key; the
 * answer table maps codes to results and error statuses. */
TEST(DdnsKessa, ScramblerAndAnswers)
{
    const char *pszText = "00:11:22:33:44:55";
    uint8_t au8A[17] = {}, au8B[17] = {};
    __DDNS_KessaScramble(reinterpret_cast<const uint8_t *>(pszText), 17, "testkey0123ab", au8A);
    __DDNS_KessaScramble(reinterpret_cast<const uint8_t *>(pszText), 17, "otherkey012345", au8B);
    const uint8_t u8X = static_cast<uint8_t>(au8A[0] ^ pszText[0]);
    for (int i = 0; i < 17; i++)
        EXPECT_EQ(u8X, au8A[i] ^ static_cast<uint8_t>(pszText[i])) << i;
    EXPECT_NE(0, memcmp(au8A, au8B, 17)) << "the key matters";
    uint8_t au8Back[17] = {};
    __DDNS_KessaScramble(au8A, 17, "testkey0123ab", au8Back);
    EXPECT_EQ(0, memcmp(au8Back, pszText, 17)) << "scrambling twice gives the text back";

    const struct {
        const char *pszRsp;
        uint32_t u32Result;
        uint16_t u16Err;
    } astCases[] = {{"910", 1, 10}, {"912 later", 1, 12}, {"803", 22, 16}, {"907", 16, 7},
                    {"701", 23, 13}, {"601", 22, 17},      {"999", 12, 11}, {"", 12, 11}};
    for (const auto &stCase : astCases) {
        uint16_t u16Err = 0;
        EXPECT_EQ(stCase.u32Result, __DDNS_KessaProcServerRsp(stCase.pszRsp, &u16Err)) << stCase.pszRsp;
        EXPECT_EQ(stCase.u16Err, u16Err) << stCase.pszRsp;
    }
}

/* Quov: the update carries the MAC and the mapped ports (0 with mapping
 * off); HTTP 200 registers and refreshes after 120 s; 401 gives 11. */
TEST_F(DdnsOthersEnv, QuovUpdatesAndRefreshes)
{
    m_stFake.SetAnswers({{"/update.php", 200, "whatever"}});
    EXPECT_EQ(0u, Status(SetReq(Account(DDNS_TYPE_QUOV, "127.0.0.1"))));
    ASSERT_TRUE(WaitLine("/update.php"));
    const std::string strLine = Lines().back();
    EXPECT_EQ(0u, strLine.find("/update.php?hostname=cam.example.net&myip=255.255.255.255&webport=0&deviceport=0&"
                               "rtspport=0&onvifport=0&mac="))
        << strLine;
    EXPECT_EQ(17u, strLine.size() - strLine.find("mac=") - 4);
    EXPECT_NE(std::string::npos, m_stFake.Requests().back().find(kBasic));
    ASSERT_TRUE(WaitUntil([] { return DDNS_QuovDdnsSnap().u32Registered == 1; }, kWaitMs));

    m_stFake.SetAnswers({{"/update.php", 401, "no"}});
    Advance(119999);
    EXPECT_EQ(1u, Lines().size());
    Advance(1);
    ASSERT_TRUE(WaitLine("/update.php", 2));
    ASSERT_TRUE(WaitUntil([] { return DDNS_QuovDdnsSnap().u32LastResult == 11; }, kWaitMs));
    EXPECT_EQ(0u, DDNS_QuovDdnsSnap().u32Registered);
    Advance(120000);
    EXPECT_EQ(2u, Lines().size()) << "no refresh after a failure";
}

} // namespace
