/*
 * The newest-version query of the "net" module against the scripted HTTP
 * service of tests/support, which is both the cloud service (the real
 * cloud client registers with it) and the upgrade service: the report's
 * elements, the status and answer files of a recorder query, the cloud
 * client's answered flag gating both posts, the customer code choosing
 * the server, only the newest recorder query writing, and camera outcomes
 * on a stand-in state machine. Also the online-upgrade flag (1220).
 */
#include <sys/stat.h>

#include <mutex>

#include "platform/drv/drv.h"
#include "src/cloud/cloud.h"
#include "src/mt/mt.h"
#include "src/net/net_ddns.h"
#include "src/net/net_upgrade.h"
#include "src/vmp_msg/vmp_msg_poe.h"
#include "tests/net/net_module_env.h"
#include "tests/support/ddns_fake.h"

namespace {

std::string OkAnswer()
{
    return "<?xml version=\"1.0\"?><root><t>Online</t><r>Ok</r><u>acc1</u><n>Box</n><kt>30</kt><si>16777343</si>"
           "<ap>0</ap><sm>7</sm><ek>k</ek><et>1700000015</et></root>";
}

/* The stand-in camera-upgrade state machine: events and URLs it got. */
struct FsmLog {
    std::mutex mtx;
    std::vector<std::pair<uint32_t, uint8_t>> vecSteps;
    std::string strUrl;
};
FsmLog &Fsm()
{
    static FsmLog s;
    return s;
}
uint32_t FsmStub(uint32_t u32Step, uint8_t u8Key)
{
    std::lock_guard<std::mutex> lk(Fsm().mtx);
    Fsm().vecSteps.emplace_back(u32Step, u8Key);
    return 0;
}
uint32_t ModifyStub(uint32_t u32Field, uint8_t, const void *pValue)
{
    std::lock_guard<std::mutex> lk(Fsm().mtx);
    if (u32Field == MT_FIELD_DOWNLOAD_URL)
        Fsm().strUrl = static_cast<const char *>(pValue);
    return 0;
}

class NetUpgrade : public NetEnv {
protected:
    void SetUp() override
    {
        for (auto pfnDescs : {DDNS_CfgDescs, MT_CfgDescs}) {
            uint32_t u32Num = 0;
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        g_pfnNetUpgradeFsm = FsmStub;
        g_pfnNetUpgradeModify = ModifyStub;
        {
            std::lock_guard<std::mutex> lk(Fsm().mtx);
            Fsm().vecSteps.clear();
            Fsm().strUrl.clear();
        }
        NetEnv::SetUp();
        ASSERT_TRUE(WaitUntil([] { return CLOUD_CycleCount() >= 1 && CLOUD_CycleIdle(); }));
    }
    void TearDown() override
    {
        NetEnv::TearDown();
        g_pfnNetUpgradeFsm = nullptr;
        g_pfnNetUpgradeModify = nullptr;
    }
    void BeforeNet() override
    {
        m_strDir = m_pRoot->Path("/var/cloud");
        ASSERT_EQ(0, mkdir(m_strDir.c_str(), 0755));
        ASSERT_TRUE(m_stFake.Start(m_strDir));
        Answers(OkAnswer(), "<root><r>false</r></root>");
        CFG_CLOUD_S stCfg{};
        stCfg.u32Enable = 1;
        snprintf(stCfg.szServerAddr, sizeof(stCfg.szServerAddr), "127.0.0.1:%u", m_stFake.Port());
        ASSERT_EQ(0u, Cfg_SetLen(CFG_CLOUD_CMD, &stCfg, sizeof(stCfg)));
        m_pRoot->WriteFile("/tmp/.keep", "");
    }
    void Answers(const std::string &strCloud, const std::string &strUpgrade, int s32Status = 200)
    {
        const std::string strUa = "<root><ua>127.0.0.1:" + std::to_string(m_stFake.Port()) + "</ua></root>";
        m_stFake.SetAnswers({{"/p#Online", 200, strCloud}, {"/u#Query", 200, strUa}, {"/u#Update", s32Status, strUpgrade}});
    }
    /* The factory record: upgrade server and online-upgrade flag. */
    static void Custom(const char *pszServer, uint32_t u32Flag)
    {
        std::vector<uint8_t> vec(CFG_CUSTOM_MADE_LEN);
        snprintf(reinterpret_cast<char *>(vec.data() + 64), 64, "%s", pszServer);
        memcpy(vec.data() + 160, &u32Flag, 4);
        ASSERT_EQ(0u, Cfg_SetLen(CFG_CUSTOM_MADE_CMD, vec.data(), CFG_CUSTOM_MADE_LEN));
    }
    /* A cloud cycle with the current answers, waited for. */
    void CycleNow()
    {
        const uint32_t u32Before = CLOUD_CycleCount();
        ASSERT_EQ(0u, CLOUD_PortOrIpAddrChangeProc());
        ASSERT_TRUE(WaitUntil([&] { return CLOUD_CycleCount() > u32Before && CLOUD_CycleIdle(); }));
    }
    static VMP_SOFTWARE_INFO_S Entry(uint8_t u8Key, const char *pszSn)
    {
        VMP_SOFTWARE_INFO_S st{};
        st.stResCode.u8MappingChlIndex = u8Key;
        snprintf(st.szEv, sizeof(st.szEv), "V2.1.0");
        snprintf(st.szUv, sizeof(st.szUv), "U7");
        snprintf(st.szHv, sizeof(st.szHv), "HW-A");
        snprintf(st.szSn, sizeof(st.szSn), "%s", pszSn);
        snprintf(st.szDt, sizeof(st.szDt), "NVR-16");
        return st;
    }
    /* 11003 from the watcher module with the entries; the answer's status
     * once every query thread has ended. */
    uint16_t Query(const std::vector<VMP_SOFTWARE_INFO_S> &vec)
    {
        VMP_OBJ_PTR<VMP_SOFTWARE_NEWEST_QUERY_INNER_MSG_S> pstObj(
            VMP_CreateSoftwareNewestQueryInnerMsg(m_pWatch->Id(), nullptr, nullptr));
        VMP_SetReqMsgHead(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER, 1, m_pWatch->Id(), m_pstNet->u32ModId,
                          m_pWatch->Handle(), pstObj.get());
        pstObj->stSoftware.SetCount(static_cast<uint32_t>(vec.size()));
        EXPECT_EQ(0u, VMP_Encode_Req(pstObj.get()));
        for (size_t i = 0; i < vec.size(); i++)
            *pstObj->stSoftware.At(static_cast<uint32_t>(i)) = vec[i];
        const size_t ulBefore = m_pWatch->CountCmd(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER);
        EXPECT_EQ(0u, m_pWatch->SendTo(m_pstNet->u32ModId, pstObj->pstReqMsg));
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        EXPECT_TRUE(m_pWatch->WaitCmd(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER, ulBefore + 1));
        NET_UpgradeWaitIdle();
        return m_pWatch->Head(m_pWatch->IndexOfCmd(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER, ulBefore)).u16Status;
    }
    /* The status file's text, and whether the rest of its 1000 bytes are
     * zero. */
    std::string Stat(bool *pbZeroFilled = nullptr) const
    {
        const std::string str = m_pRoot->ReadFile("/tmp/update_version_stat.log");
        if (pbZeroFilled != nullptr)
            *pbZeroFilled = str.size() == 1000 && str.find_first_not_of('\0', strlen(str.c_str())) == std::string::npos;
        return str.c_str();
    }
    std::vector<std::string> UpgradePosts() const
    {
        std::vector<std::string> vec;
        for (const auto &str : m_stFake.Requests())
            if (str.rfind("POST /u ", 0) == 0)
                vec.push_back(str);
        return vec;
    }
    std::string m_strDir;
    DdnsFake m_stFake;
};

/* A recorder query: the address request, then the report with its
 * elements in order; the status file (1000 bytes, zero-filled, 0644) and
 * the answer as received. */
TEST_F(NetUpgrade, RecorderQueryWritesStatusAndAnswer)
{
    const std::string strAnswer = "<root><r>true</r><url>http://dl.example/fw.bin</url></root>";
    Answers(OkAnswer(), strAnswer);
    EXPECT_EQ(0u, Query({Entry(0, "SN0001")}));
    bool bZero = false;
    EXPECT_EQ("Stat:0,XmlSize:" + std::to_string(strAnswer.size()), Stat(&bZero));
    EXPECT_TRUE(bZero);
    EXPECT_EQ(strAnswer, m_pRoot->ReadFile("/tmp/update_version.log"));
    struct stat stSt {};
    ASSERT_EQ(0, stat(m_pRoot->Path("/tmp/update_version_stat.log").c_str(), &stSt));
    EXPECT_EQ(0644u, stSt.st_mode & 0777);
    const std::vector<std::string> vec = UpgradePosts();
    ASSERT_EQ(2u, vec.size());
    EXPECT_NE(std::string::npos, vec[0].find("<t>Query</t><sn>SN0001</sn>"));
    EXPECT_NE(std::string::npos,
              vec[1].find("<t>Update</t><sn>SN0001</sn><dt>NVR-16</dt><ev>V2.1.0</ev><uv>U7</uv><hv>HW-A</hv>"));
    /* "Not Register" still counts as an answer: the report goes out. */
    Answers("<root><t>Online</t><r>Not Register</r></root>", strAnswer);
    CycleNow();
    m_stFake.ClearRequests();
    EXPECT_EQ(0u, Query({Entry(0, "SN0001")}));
    EXPECT_EQ(2u, UpgradePosts().size());
}

/* Address answers the XML reader once left half-owned (118 bytes each):
 * each is refused, the report goes to the configured service as without
 * an address answer, and nothing is left (the leak check of the sanitizer
 * build runs when this binary ends). */
TEST_F(NetUpgrade, MalformedAddressAnswersAreRefusedAndLeaveNothing)
{
    const std::string strAnswer = "<root><r>false</r></root>";
    for (const char *pszUa : {"<root><ua a='1>127.0.0.1</ua></root>", "</answer><ua>127.0.0.1</ua>",
                              "<root><ua>127.0.0.1</root>", "<root><ua></ua></root>"}) {
        SCOPED_TRACE(pszUa);
        m_stFake.SetAnswers({{"/p#Online", 200, OkAnswer()}, {"/u#Query", 200, pszUa}, {"/u#Update", 200, strAnswer}});
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(0u, Query({Entry(0, "SN0001")}));
        EXPECT_EQ("Stat:0,XmlSize:" + std::to_string(strAnswer.size()), Stat());
    }
}

/* While the cloud service refuses the recorder, nothing is posted: the
 * recorder's query writes state 4 with length 0 and no answer file, a
 * camera's fails in its state machine. */
TEST_F(NetUpgrade, UnansweredCloudSkipsBothPosts)
{
    Answers("<root><t>Online</t><r>Illegal</r></root>", "<root><r>false</r></root>");
    CycleNow();
    ASSERT_EQ(0u, CLOUD_ServerAnswered());
    m_stFake.ClearRequests();
    EXPECT_EQ(0u, Query({Entry(0, "SN0001"), Entry(3, "CAM3")}));
    EXPECT_EQ("Stat:4,XmlSize:0", Stat());
    EXPECT_EQ("", m_pRoot->ReadFile("/tmp/update_version.log"));
    EXPECT_TRUE(UpgradePosts().empty());
    std::lock_guard<std::mutex> lk(Fsm().mtx);
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint8_t>>{{6, 3}}), Fsm().vecSteps);
}

/* Camera answers into the state machine: a URL after "true" (up to the
 * "<") starts the download, "false" is already the newest, "true" without
 * a URL and a failed post are failures. */
TEST_F(NetUpgrade, CameraOutcomes)
{
    const struct {
        std::string strAnswer;
        int s32Status;
        uint32_t u32Step;
        std::string strUrl;
    } astCases[] = {
        {"<root><r>true</r><u>http://10.0.0.9:8080/ipc/fw 2.bin</u></root>", 200, 1,
         "http://10.0.0.9:8080/ipc/fw 2.bin"},
        {"<root><r>false</r></root>", 200, 7, ""},
        {"<root><r>true</r></root>", 200, 6, ""},
        {"<root/>", 200, 6, ""},
        {"gone", 500, 6, ""},
    };
    for (const auto &st : astCases) {
        {
            std::lock_guard<std::mutex> lk(Fsm().mtx);
            Fsm().vecSteps.clear();
            Fsm().strUrl.clear();
        }
        Answers(OkAnswer(), st.strAnswer, st.s32Status);
        EXPECT_EQ(0u, Query({Entry(5, "CAM5")}));
        std::lock_guard<std::mutex> lk(Fsm().mtx);
        EXPECT_EQ((std::vector<std::pair<uint32_t, uint8_t>>{{st.u32Step, 5}}), Fsm().vecSteps) << st.strAnswer;
        EXPECT_EQ(st.strUrl, Fsm().strUrl) << st.strAnswer;
    }
}

/* The factory upgrade server is used unless the customer code is "08" or
 * "09", which sends the report to the cloud server. */
TEST_F(NetUpgrade, CustomerCodeChoosesTheServer)
{
    /* Nothing listens on the factory server: the post fails to connect. */
    Custom("127.0.0.1:1", 1);
    EXPECT_EQ(0u, Query({Entry(0, "SN0001")}));
    EXPECT_EQ("Stat:3,XmlSize:0", Stat());
    EXPECT_TRUE(UpgradePosts().empty());
    SYS_BoardSet("mfg.CUSTOMER_CODE", "08");
    EXPECT_EQ(0u, Query({Entry(0, "SN0001")}));
    EXPECT_EQ("Stat:0,XmlSize:25", Stat());
    EXPECT_EQ(2u, UpgradePosts().size());
}

/* Two recorder entries at once: only the later query writes. */
TEST_F(NetUpgrade, OnlyTheNewestRecorderQueryWrites)
{
    EXPECT_EQ(0u, Query({Entry(0, "SN-A"), Entry(0, "SN-B")}));
    EXPECT_EQ(1u, m_pLog->Count("Failed to match the time stamp"));
    EXPECT_EQ("Stat:0,XmlSize:25", Stat());
    /* More than 16 entries: refused, nothing asked. */
    m_stFake.ClearRequests();
    EXPECT_EQ(102u, Query(std::vector<VMP_SOFTWARE_INFO_S>(17, Entry(2, "CAM2"))));
    EXPECT_TRUE(UpgradePosts().empty());
}

/* 1220: the factory record's flag; 0 while the record says nothing. */
TEST_F(NetUpgrade, OnlineUpgradeFlag)
{
    for (uint32_t u32Flag : {1u, 0u}) {
        Custom("", u32Flag);
        const VmpFrame stRsp = Call(Req(VMP_MSG_SUPPORT_UPGRADE_QRY));
        EXPECT_EQ(0u, stRsp.stHead.u16Status);
        VMP_UPGRADE_SUPPORT_S st{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_UPGRADE_SUPPORT, &st));
        EXPECT_EQ(u32Flag, st.u32Support);
    }
}

} // namespace
