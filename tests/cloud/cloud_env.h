/*
 * The cloud client in module "net" behind the real gateway and user module,
 * against the scripted HTTP service of tests/support (answers per cycle
 * type), a channel registry that answers 10118 as told and an alarm module
 * that answers 11008.
 */
#ifndef NVR_TESTS_CLOUD_CLOUD_ENV_H
#define NVR_TESTS_CLOUD_CLOUD_ENV_H

#include <endian.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "platform/drv/drv.h"
#include "src/cloud/cloud.h"
#include "src/conf/conf_main.h"
#include "src/mt/mt.h"
#include "src/net/net_ddns.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_ipc_query.h"
#include "tests/net/net_module_env.h"
#include "tests/support/ddns_fake.h"

/* Lets a test script what the cloud client is told and then inspect what it sent. CloudEnv writes
   a cloud setting that points at the HTTP fake, and the client's cycles then post there; Answer
   swaps the reply, Posts returns the request bodies, and Names and El pick them apart. Two fake
   modules answer the internal questions through AppendIe, which builds the body, and AnswerIes,
   which sends it. Their state is guarded by a mutex in each, since the test changes it while their
   handlers read it. Tests go forward by cycle count: trigger, wait until the count is reached and
   the client idle, then look. */
inline constexpr uint32_t kCloudLed = 7;
inline constexpr uint64_t kServerTime = 1700000015;
inline constexpr const char *kEk = "k3yFromSvc";

/* The argument ends up in the kt element; kEk and kServerTime are embedded so that a test can
   compare what the client took over with the same constants. */
inline std::string OkAnswer(uint32_t u32Kt = 30)
{
    return "<?xml version=\"1.0\"?><root><t>Online</t><r>Ok</r><u>acc1</u><n>Front door</n><kt>" +
           std::to_string(u32Kt) + "</kt><si>16777343</si><ap>0</ap><sm>7</sm><ek>" + kEk + "</ek><et>" +
           std::to_string(kServerTime) + "</et></root>";
}

/* Answers a request with the given IE bytes, or with a failure (type 3,
 * no body). */
inline void AnswerIes(uint32_t hMod, uint32_t u32Id, BP_MSG_HEAD_S *pstMsg, const std::vector<uint8_t> &vecBody,
                      bool bFail)
{
    /* The response head derived from the request serves only as a template: it is copied over the
       head of a message allocated at the full length, then released. */
    BP_MSG_HEAD_S *pstHead = nullptr;
    EXPECT_EQ(0u, BP_CreateRespMsg(pstMsg, &pstHead));
    BP_MSG_HEAD_S *pstRsp = nullptr;
    /* A failure drops the body even if the caller built one, so handlers can prepare their IEs
       first and pass the failure flag last. */
    const size_t ulBody = bFail ? 0 : vecBody.size();
    EXPECT_EQ(0u, BP_CreateLengthMsg(u32Id, uint32_t(BP_MSG_HEAD_LEN + ulBody), &pstRsp));
    memcpy(pstRsp, pstHead, BP_MSG_HEAD_LEN);
    BP_FreeMsgData(pstHead);
    if (ulBody != 0)
        memcpy(reinterpret_cast<uint8_t *>(pstRsp) + BP_MSG_HEAD_LEN, vecBody.data(), ulBody);
    /* Length, type and status have to be set after the head copy, which would overwrite them. */
    pstRsp->u32ContentLength = uint32_t(ulBody);
    pstRsp->u8Type = bFail ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = bFail ? 50101 & 0xFFFF : 0;
    (void)BP_SendRespMsg(hMod, pstRsp);
    /* The result of the send is ignored and the message is released here in either case. */
    BP_FreeMsgData(pstRsp);
}

/* The length in the IE header counts the body alone, without the header. Only the header is
   converted to little-endian; the body is copied byte for byte, so its fields must already be in
   wire order. */
inline void AppendIe(std::vector<uint8_t> *pvecBody, uint16_t u16Type, const void *pBody, uint16_t u16Len)
{
    const BP_MSG_IE_S stIe = {.u16Type = htole16(u16Type), .u16Len = htole16(u16Len)};
    const auto *pu8Ie = reinterpret_cast<const uint8_t *>(&stIe);
    pvecBody->insert(pvecBody->end(), pu8Ie, pu8Ie + sizeof(stIe));
    const auto *pu8 = static_cast<const uint8_t *>(pBody);
    pvecBody->insert(pvecBody->end(), pu8, pu8 + u16Len);
}

/* A module registered under a name whose handler answers as the test says;
 * taken down with the object. */
class CloudFakeMod {
public:
    /* The handle from BP_ModInit is needed by each later step, and the handler is registered
       before BP_ModStart so that the started module has one from the beginning. A failed step is
       recorded as a test failure but does not stop the constructor. pArg must stay valid as long
       as the module can receive messages. */
    CloudFakeMod(const char *pszName, BP_MSG_PROC_PF pfnProc, void *pArg)
    {
        CORE_MOD_INFO_S stInfo = {};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", pszName);
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        EXPECT_EQ(0u, BP_ModInit(&stInfo, &m_hMod));
        EXPECT_EQ(0u, BP_GetModuleID(m_hMod, pszName, &m_u32Id));
        EXPECT_EQ(0u, BP_RegMsgProc(m_hMod, pfnProc, pArg));
        EXPECT_EQ(0u, BP_ModStart(m_hMod));
    }
    ~CloudFakeMod() { (void)BP_ModDeInit(m_hMod); }
    /* A copy would hold the same handle and take the module down a second time. */
    CloudFakeMod(const CloudFakeMod &) = delete;
    CloudFakeMod &operator=(const CloudFakeMod &) = delete;

    uint32_t m_hMod = 0;
    uint32_t m_u32Id = 0;
};

/* The alarm module as the cloud keep-alive meets it: answers 11008 with the
 * running count and the types since the previous question, then forgets
 * the types; or fails it. */
class FakeAlarm {
public:
    FakeAlarm() : m_stMod("alarm", &FakeAlarm::Proc, this) {}
    /* Alarms raised: the count grows, each new type is kept once. */
    void Raise(std::initializer_list<uint16_t> lstTypes)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        for (uint16_t u16Type : lstTypes) {
            m_u64Count++;
            /* The count has already grown at this point, so repeats and types beyond the limit
               still count: raising 3, 3 and 5 adds three to the count but keeps only 3 and 5. The
               limit of 32 also bounds the loop in Proc that fills au16AlarmType. */
            if (std::find(m_vecTypes.begin(), m_vecTypes.end(), u16Type) == m_vecTypes.end() && m_vecTypes.size() < 32)
                m_vecTypes.push_back(u16Type);
        }
    }
    void Fail(bool bFail)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_bFail = bFail;
    }
    uint32_t Requests()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_u32Requests;
    }

private:
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *p = static_cast<FakeAlarm *>(pArg);
        if (pstMsg->u8Type != 0)
            return 0;
        /* Anything else the net module sends is simply accepted. */
        if (pstMsg->u16Command != VMP_MSG_GET_ALARM_NUM_TYPE_INNER) {
            /* This path ignores the Fail switch and leaves the request count alone; it touches no
               shared state and so needs no lock. */
            AnswerIes(p->m_stMod.m_hMod, p->m_stMod.m_u32Id, pstMsg, {}, false);
            return 0;
        }
        std::lock_guard<std::mutex> lk(p->m_mtx);
        p->m_u32Requests++;
        /* Zeroed first, so the slots after the last kept type read as 0. */
        VMP_ALARM_NUM_TYPE_S st{};
        st.u64AlarmCount = htole64(p->m_u64Count);
        for (size_t i = 0; i < p->m_vecTypes.size(); i++)
            st.au16AlarmType[i] = htole16(p->m_vecTypes[i]);
        /* After a failed answer the types stay and go out with the next successful one. With type
           3 raised once, a failed question followed by a good one still yields type 3 and count 1.
           The count itself is never reset. */
        if (!p->m_bFail)
            p->m_vecTypes.clear();
        std::vector<uint8_t> vecBody;
        AppendIe(&vecBody, VMP_IE_ALARM_NUM_TYPE, &st, sizeof(st));
        AnswerIes(p->m_stMod.m_hMod, p->m_stMod.m_u32Id, pstMsg, vecBody, p->m_bFail);
        return 0;
    }

    std::mutex m_mtx;
    CloudFakeMod m_stMod;
    uint64_t m_u64Count = 0;
    std::vector<uint16_t> m_vecTypes;
    bool m_bFail = false;
    uint32_t m_u32Requests = 0;
};

/* The channel registry as the cloud client meets it: answers 10118 with
 * one IE 5010 per entry and the list flag in IE 5011, or fails it. */
class FakeRm {
public:
    FakeRm() : m_stMod("rm", &FakeRm::Proc, this) {}
    /* Entries, flag and failure change under one lock, so an answer never mixes old and new
       values. Leaving out bFail ends an earlier failure. */
    void Set(const std::vector<VMP_IPC_SERIAL_NUM_S> &vecEntries, uint32_t u32Flag, bool bFail = false)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_vecEntries = vecEntries;
        m_u32Flag = u32Flag;
        m_bFail = bFail;
    }
    /* Includes the requests that were answered with a failure. */
    uint32_t Requests()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_u32Requests;
    }

private:
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *p = static_cast<FakeRm *>(pArg);
        /* Unlike FakeAlarm, other commands get no response at all. */
        if (pstMsg->u8Type != 0 || pstMsg->u16Command != VMP_MSG_GET_IPC_SERIAL_NUM_INNER)
            return 0;
        std::lock_guard<std::mutex> lk(p->m_mtx);
        p->m_u32Requests++;
        std::vector<uint8_t> vecBody;
        for (const auto &st : p->m_vecEntries)
            AppendIe(&vecBody, VMP_IE_IPC_SERIAL_NUM, &st, sizeof(st));
        const VMP_SERIAL_LIST_CHANGED_S stFlag{p->m_u32Flag};
        /* The flag is appended even when there are no entries, so a successful answer to an empty
           list still carries one IE. */
        AppendIe(&vecBody, VMP_IE_SERIAL_LIST_CHANGED, &stFlag, sizeof(stFlag));
        AnswerIes(p->m_stMod.m_hMod, p->m_stMod.m_u32Id, pstMsg, vecBody, p->m_bFail);
        return 0;
    }

    std::mutex m_mtx;
    CloudFakeMod m_stMod;
    std::vector<VMP_IPC_SERIAL_NUM_S> m_vecEntries;
    uint32_t m_u32Flag = 0;
    bool m_bFail = false;
    uint32_t m_u32Requests = 0;
};

/* The channel number goes into two fields of the resource code, the third and the last. A serial
   longer than its field is cut off. */
inline VMP_IPC_SERIAL_NUM_S Camera(uint8_t u8Chl, const char *pszSerial)
{
    VMP_IPC_SERIAL_NUM_S st{};
    st.stResCode = VMP_RES_CODE_S{17, 0, u8Chl, 0, 1, 0, 0, u8Chl};
    snprintf(st.szSerialNum, sizeof(st.szSerialNum), "%s", pszSerial);
    return st;
}

class CloudEnv : public NetEnv {
protected:
    void SetUp() override
    {
        /* The descriptors are registered before the base set-up so that the cloud setting stored
           in BeforeNet has its description by then. */
        for (auto pfnDescs : {DDNS_CfgDescs, MT_CfgDescs, CONF_CfgDescs}) {
            uint32_t u32Num = 0;
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        NetEnv::SetUp();
        /* Tests therefore start with at least one finished cycle behind them, and Posts may
           already hold its request. */
        ASSERT_TRUE(WaitCycles(1));
    }
    void BeforeNet() override
    {
        m_pRm = std::make_unique<FakeRm>();
        /* The net fixture's "alarm" answers without IEs; the keep-alive
         * needs one that gives a summary. */
        std::erase_if(m_vecFakes, [this](const std::unique_ptr<FakeModule> &p) { return p.get() == NetEnv::m_pAlarm; });
        /* The erase destroyed the object this pointer referred to. It also has to come before the
           next line, because the replacement registers under the same module name. */
        NetEnv::m_pAlarm = nullptr;
        m_pFakeAlarm = std::make_unique<FakeAlarm>();
        m_strDir = m_pRoot->Path("/var/cloud");
        ASSERT_EQ(0, mkdir(m_strDir.c_str(), 0755));
        /* The service must be running before the address is composed below, as that needs its
           port; the answer is set before the setting that enables the client is stored. */
        ASSERT_TRUE(m_stFake.Start(m_strDir, Tls()));
        Answer(OkAnswer());
        CFG_CLOUD_S stCfg{};
        stCfg.u32Enable = 1;
        snprintf(stCfg.szServerAddr, sizeof(stCfg.szServerAddr), "%s:%u", Tls() ? "https://localhost" : "127.0.0.1",
                 m_stFake.Port());
        ASSERT_EQ(0u, Cfg_SetLen(CFG_CLOUD_CMD, &stCfg, sizeof(stCfg)));
    }
    virtual bool Tls() const { return false; }
    void Answer(const std::string &strBody, int s32Status = 200) const
    {
        /* Both answers are replaced together. s32Status applies to Online only, and a changed
           m_strUnbind takes effect at the next call of Answer. */
        m_stFake.SetAnswers({{"/p#Online", s32Status, strBody}, {"/p#Register", 200, m_strUnbind}});
    }
    /* Waits until u32Num cycles in all have ended and none runs. */
    static bool WaitCycles(uint32_t u32Num)
    {
        /* u32Num is a total since the count began, not a number of further cycles. The idle check
           keeps a test from going on while a later cycle is still running. */
        return WaitUntil([&] { return CLOUD_CycleCount() >= u32Num && CLOUD_CycleIdle(); }, kWaitMs);
    }
    /* Bodies of the posts seen so far. */
    std::vector<std::string> Posts() const
    {
        std::vector<std::string> vec;
        for (const auto &strLine : m_stFake.Requests()) {
            size_t ulPos = 0;
            /* Skips three tabs: "a\tb\tc\tbody" gives "body", and tabs inside the body are kept. A
               line with fewer than three is left out. */
            for (int i = 0; i < 3 && ulPos != std::string::npos; i++)
                ulPos = strLine.find('\t', ulPos + 1);
            if (ulPos != std::string::npos)
                vec.push_back(strLine.substr(ulPos + 1));
        }
        return vec;
    }
    /* Element names of a request in order, and one element's text. */
    static std::string Names(const std::string &strXml)
    {
        std::string strOut;
        /* Matches opening tags of lower-case letters without attributes; closing tags fail on the
           slash. "<root><t>Online</t><sm>7</sm></root>" gives "t sm". */
        static const std::regex kEl("<([a-z]+)>");
        for (auto it = std::sregex_iterator(strXml.begin(), strXml.end(), kEl); it != std::sregex_iterator(); ++it)
            if ((*it)[1] != "root") {
                if (!strOut.empty())
                    strOut += ' ';
                strOut += (*it)[1].str();
            }
        return strOut;
    }
    static std::string El(const std::string &strXml, const std::string &strName)
    {
        const std::string strOpen = "<" + strName + ">";
        const size_t ulPos = strXml.find(strOpen);
        /* Keeps a missing element apart from an empty one, which gives an empty string. */
        if (ulPos == std::string::npos)
            return "<none>";
        const size_t ulEnd = strXml.find("</" + strName + ">", ulPos);
        /* Only the first element of that name is read, and its text is returned without decoding
           entities. */
        return strXml.substr(ulPos + strOpen.size(), ulEnd - ulPos - strOpen.size());
    }
    /* The cycle of a port-mapping change, waited for. */
    void CycleNow()
    {
        /* Read before the trigger: if the count was 4, the wait is for 5. Read afterwards, a quick
           cycle could already be included and the wait would ask for one too many. */
        const uint32_t u32Before = CLOUD_CycleCount();
        ASSERT_EQ(0u, CLOUD_PortOrIpAddrChangeProc());
        ASSERT_TRUE(WaitCycles(u32Before + 1));
    }
    /* The optional IEs are checked only when the caller passes a place for them; with a null
       pointer their absence goes unnoticed. */
    VMP_SERVICE_STATUS_S QueryStatus(VMP_CLOUD_INFO_S *pstInfo = nullptr, VMP_CLOUD_ENABLE_S *pstEnable = nullptr)
    {
        const VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_CLOUD));
        EXPECT_EQ(0u, stRsp.stHead.u16Status);
        VMP_SERVICE_STATUS_S st{};
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_SERVICE_STATUS, &st));
        if (pstInfo != nullptr) {
            EXPECT_TRUE(stRsp.IeAs(VMP_IE_CLOUD_INFO, pstInfo));
        }
        if (pstEnable != nullptr) {
            EXPECT_TRUE(stRsp.IeAs(VMP_IE_CLOUD_ENABLE, pstEnable));
        }
        return st;
    }
    uint16_t SetCloud(uint32_t u32Enable, const char *pszServer)
    {
        VMP_CLOUD_ENABLE_S stEn{};
        stEn.u32Enable = u32Enable;
        stEn.u8Value = 9;
        VMP_CLOUD_INFO_S stInfo{};
        snprintf(stInfo.szServerAddr, sizeof(stInfo.szServerAddr), "%s", pszServer);
        return Status(Req(VMP_MSG_SET_CLOUD).Ie(VMP_IE_CLOUD_ENABLE, stEn).Ie(VMP_IE_CLOUD_INFO, stInfo));
    }
    uint32_t Login(const std::string &strPwd)
    {
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "admin");
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", strPwd.c_str());
        VMP_SERVER_ADDR_S stAddr{};
        EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr));
        VMP_LOGIN_TYPE_S stKind{};
        const VmpFrame stRsp = Call(VmpRequest(VMP_MSG_USER_LOGIN, m_stClient.NextSeq())
                                        .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                        .Ie(VMP_IE_SERVER_ADDR, stAddr)
                                        .Ie(VMP_IE_LOGIN_TYPE, stKind));
        VMP_USER_LOG_INFO_S st{};
        /* 0 stands for a login whose response carried no user-log IE; the helper itself does not
           fail the test then, so refused logins can be tested too. */
        return stRsp.IeAs(VMP_IE_USER_LOG, &st) ? st.u32LoginID : 0;
    }

    void TearDown() override
    {
        /* The base goes down first, while both fakes still exist to answer what is sent to them
           until then. */
        NetEnv::TearDown();
        m_pRm.reset();
        m_pFakeAlarm.reset();
    }

    std::unique_ptr<FakeRm> m_pRm;
    std::unique_ptr<FakeAlarm> m_pFakeAlarm;
    std::string m_strDir;
    std::string m_strUnbind = "<root><t>Register</t><r>Ok</r></root>";
    DdnsFake m_stFake;
};

#endif
