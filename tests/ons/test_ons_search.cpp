/*
 * ONVIF search service in-process: the real module on a free loopback
 * port, raw SOAP envelopes over TCP, a "vod" peer that decodes each record
 * query and answers it when the test says so, and every keep-alive and
 * wait time on the virtual platform clock.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "src/conf/conf_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/net/net_cfg.h"
#include "src/oag/oag_dev.h"
#include "src/oag/onvif/oag_onvif.h"
#include "src/ons/ons.h"
#include "src/ons/ons_rtsp_vod.h"
#include "src/ons/ons_search_func.h"
#include "src/vmp_msg/vmp_msg_disk.h"
#include "src/vmp_msg/vmp_msg_hot_standby.h"
#include "src/vmp_msg/vmp_msg_record.h"
#include "src/vmp_msg/vmp_msg_vod_query.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/support/test_wait.h"
#include "tests/support/webserver_sim.h"

namespace {

// Returns capture group 1 of each match in document order. The pattern must therefore hold a
// group; an empty one, "()", yields one empty string per match, which lets callers count tags with
// size().
std::vector<std::string> All(const std::string &str, const std::string &strPattern)
{
    std::vector<std::string> vec;
    // The expression has to be a named object that lives as long as the loop, because the iterator
    // keeps a pointer to it as well as positions inside str.
    const std::regex re(strPattern);
    for (auto it = std::sregex_iterator(str.begin(), str.end(), re); it != std::sregex_iterator(); ++it)
        vec.push_back((*it)[1].str());
    return vec;
}

// Gives "" both when nothing matches and when the matched group is empty. Callers comparing with
// "" therefore see a missing element and an empty element as the same thing.
std::string First(const std::string &str, const std::string &strPattern)
{
    const std::vector<std::string> vec = All(str, strPattern);
    return vec.empty() ? "" : vec.front();
}

/* The "vod" side of record queries: every 201 request decoded and kept,
 * answered from the test thread with the recordings it names. */
class VodPeer {
public:
    // Plain values lifted out of a decoded request, so that a test can look at them after the
    // handler has returned and without touching the message again.
    struct Query {
        uint32_t u32Seq = 0;
        VMP_RES_CODE_S stCode{};
        uint32_t u32Begin = 0;
        uint32_t u32End = 0;
        std::vector<uint32_t> vecTypes;
        // Presence is kept apart from the value: an absent host leaves bHost false and u32Host 0,
        // so a host number 0 that was really sent can still be told from none. bRelation and
        // u32Relation work the same way.
        bool bHost = false;
        uint32_t u32Host = 0;
        bool bRelation = false;
        uint32_t u32Relation = 0;
        uint32_t u32Login = 0;
        uint16_t u16Cmd = 0;
        std::string strRule; /* 226: the smart condition */
        uint8_t u8Rule = 0;
    };
    // Registers the peer under the name "vod". The handler goes in before the module is started,
    // so a query arriving right after the start already finds Proc. The checks are EXPECT because
    // the fatal ASSERT macros cannot be used in a constructor.
    VodPeer()
    {
        CORE_MOD_INFO_S stInfo = {};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "vod");
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        EXPECT_EQ(0u, BP_ModInit(&stInfo, &m_hMod));
        EXPECT_EQ(0u, BP_GetModuleID(m_hMod, "vod", &m_u32Id));
        EXPECT_EQ(0u, BP_RegMsgProc(m_hMod, &VodPeer::Proc, this));
        EXPECT_EQ(0u, BP_ModStart(m_hMod));
    }
    // The module goes down before the copies are freed: this loop reads m_vecKept without the
    // mutex, so it depends on Proc no longer appending to it.
    ~VodPeer()
    {
        (void)BP_ModDeInit(m_hMod);
        for (BP_MSG_HEAD_S *pstMsg : m_vecKept)
            BP_FreeMsgData(pstMsg);
    }
    size_t Count()
    {
        std::lock_guard lk(m_mtx);
        return m_vecQueries.size();
    }
    // Hands out a copy, so the caller holds no reference into a vector that the next query may
    // reallocate. An index that has not arrived yet throws std::out_of_range, so call WaitCount(i
    // + 1) first.
    Query At(size_t i)
    {
        std::lock_guard lk(m_mtx);
        return m_vecQueries.at(i);
    }
    // Queries are never removed, so the count runs over the whole life of the peer. Loops over
    // several cases wait for i + 1 rather than for 1, and a query from an earlier case counts too.
    bool WaitCount(size_t n) { return WaitUntil([&] { return Count() >= n; }); }
    /* Answers query i with recordings {begin, end}; a status other than 0
     * fails it. */
    void Answer(size_t i, const std::vector<std::pair<uint32_t, uint32_t>> &vecRec, uint16_t u16Status = 0,
                const std::vector<uint64_t> &vecMasks = {})
    {
        // Only the pointer is fetched under the mutex. The kept copy itself stays put when the
        // vector grows, so decoding and sending can run unlocked. A failing ASSERT below leaves
        // just this method; the calling test runs on and usually fails at its next wait.
        BP_MSG_HEAD_S *pstReq = nullptr;
        {
            std::lock_guard lk(m_mtx);
            pstReq = m_vecKept.at(i);
        }
        // A smart query has its own request and response layout and is answered separately.
        // u16Status and vecMasks have no effect on that path, which reports success.
        if (pstReq->u16Command == VMP_MSG_VOD_QRY_MMI_BY_INTG) {
            AnswerSmart(pstReq, vecRec);
            return;
        }
        VMP_OBJ_PTR<VMP_VOD_QRY_MSG_S> pstObj(VMP_CreateVodQryMsg(m_u32Id, pstReq, nullptr));
        ASSERT_NE(nullptr, pstObj);
        ASSERT_EQ(0u, VMP_Decode_Req(pstObj.get()));
        ASSERT_EQ(0u, VMP_CreateRspMsg(pstObj.get(), nullptr));
        if (u16Status == 0) {
            // Both counts are set before VMP_Encode_Rsp, and the loop writes the entries after it,
            // through At(). The two lists have equal length because mask k describes recording k.
            pstObj->stRspRecordFile.SetCount(static_cast<uint32_t>(vecRec.size()));
            pstObj->stRspTypeMask.SetCount(static_cast<uint32_t>(vecRec.size()));
            ASSERT_EQ(0u, VMP_Encode_Rsp(pstObj.get()));
            for (size_t k = 0; k < vecRec.size(); k++) {
                VMP_RECORD_FILE_S *pstFile = pstObj->stRspRecordFile.At(static_cast<uint32_t>(k));
                *pstFile = VMP_RECORD_FILE_S{};
                pstFile->u32RecordType = 0;
                pstFile->u32BeginTime = vecRec[k].first;
                pstFile->u32EndTime = vecRec[k].second;
                VMP_RECORD_TYPE_MASK_S *pstMask = pstObj->stRspTypeMask.At(static_cast<uint32_t>(k));
                *pstMask = VMP_RECORD_TYPE_MASK_S{};
                // A short mask list is allowed and the remaining recordings get mask 0. With eight
                // recordings and one mask, recording 0 carries the mask and recordings 1 to 7
                // carry none.
                pstMask->u64Mask = k < vecMasks.size() ? vecMasks[k] : 0;
            }
        }
        // A failure answer skips the encoding above, so it consists of the response message with
        // its type and status and no recordings.
        pstObj->pstRspMsg->u8Type = u16Status == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
        pstObj->pstRspMsg->u16Status = u16Status;
        EXPECT_EQ(0u, BP_SendRespMsg(m_hMod, pstObj->pstRspMsg));
        BP_FreeMsgData(pstObj->pstRspMsg);
        // The object must not go on holding either message: the response has just been freed, and
        // the request belongs to m_vecKept, whose entries the destructor frees.
        pstObj->pstRspMsg = nullptr;
        pstObj->pstReqMsg = nullptr;
    }

private:
    // The counterpart of Answer for smart queries. The result is a bare list of time ranges,
    // without record types or masks, and the order is the same: count, encode, then fill in the
    // entries through At().
    void AnswerSmart(BP_MSG_HEAD_S *pstReq, const std::vector<std::pair<uint32_t, uint32_t>> &vecRec)
    {
        VMP_OBJ_PTR<VMP_VOD_QRY_MMI_BY_INTG_MSG_S> pstObj(VMP_CreateVodQryMmiByIntgMsg(m_u32Id, pstReq, nullptr));
        ASSERT_EQ(0u, VMP_Decode_Req(pstObj.get()));
        ASSERT_EQ(0u, VMP_CreateRspMsg(pstObj.get(), nullptr));
        pstObj->stRspTimeRange.SetCount(static_cast<uint32_t>(vecRec.size()));
        ASSERT_EQ(0u, VMP_Encode_Rsp(pstObj.get()));
        for (size_t k = 0; k < vecRec.size(); k++)
            *pstObj->stRspTimeRange.At(static_cast<uint32_t>(k)) = VMP_TIME_RANGE_S{vecRec[k].first, vecRec[k].second};
        pstObj->pstRspMsg->u8Type = BP_MSG_TYPE_RSP_OK;
        EXPECT_EQ(0u, BP_SendRespMsg(m_hMod, pstObj->pstRspMsg));
        BP_FreeMsgData(pstObj->pstRspMsg);
        pstObj->pstRspMsg = nullptr;
        pstObj->pstReqMsg = nullptr;
    }
    // Runs as the module's message callback; pArg is the VodPeer given to BP_RegMsgProc. It
    // records queries but sends no answer, so the search under test stays unanswered until the
    // test calls Answer. Messages that are not requests, and commands other than the two query
    // kinds, are dropped with return value 0.
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *p = static_cast<VodPeer *>(pArg);
        if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
            return 0;
        if (pstMsg->u16Command == VMP_MSG_VOD_QRY_MMI_BY_INTG) {
            VMP_OBJ_PTR<VMP_VOD_QRY_MMI_BY_INTG_MSG_S> pstObj(VMP_CreateVodQryMmiByIntgMsg(p->m_u32Id, pstMsg, nullptr));
            EXPECT_EQ(0u, VMP_Decode_Req(pstObj.get()));
            Query st;
            st.u16Cmd = pstMsg->u16Command;
            st.u32Seq = pstMsg->u32SeqNum;
            st.stCode = *pstObj->stResCode.Body();
            st.u32Begin = pstObj->stTimeRange.Body()->u32Begin;
            st.u32End = pstObj->stTimeRange.Body()->u32End;
            // The filter is read only when the query carries it; otherwise strRule stays empty and
            // u8Rule 0. strnlen bounds the copy, so a rule that fills the whole array without a
            // terminating zero is still taken correctly.
            if (const VMP_INTG_FILTER_S *pstF = pstObj->stIntgFilter.Body(); pstF != nullptr) {
                st.strRule.assign(pstF->szRule, strnlen(pstF->szRule, sizeof(pstF->szRule)));
                st.u8Rule = pstF->u8Rule;
            }
            p->Keep(pstMsg, st);
            return 0;
        }
        if (pstMsg->u16Command != VMP_MSG_VOD_QRY)
            return 0;
        VMP_OBJ_PTR<VMP_VOD_QRY_MSG_S> pstObj(VMP_CreateVodQryMsg(p->m_u32Id, pstMsg, nullptr));
        EXPECT_EQ(0u, VMP_Decode_Req(pstObj.get()));
        Query st;
        st.u32Seq = pstMsg->u32SeqNum;
        // A query may list several resource codes; the first is the one recorded here and compared
        // with the expected channel.
        st.stCode = *pstObj->stResCode.At(0);
        st.u32Begin = pstObj->stTimeRange.Body()->u32Begin;
        st.u32End = pstObj->stTimeRange.Body()->u32End;
        for (uint32_t i = 0; i < pstObj->stRecordType.Count(); i++)
            st.vecTypes.push_back(pstObj->stRecordType.At(i)->u32Value);
        // Body() is null when the optional element was not sent, which is how the host and the
        // relation are found to be present or absent.
        st.bHost = pstObj->stHaHost.Body() != nullptr;
        st.u32Host = st.bHost ? pstObj->stHaHost.Body()->u32HostId : 0;
        st.bRelation = pstObj->stTypeRelation.Body() != nullptr;
        st.u32Relation = st.bRelation ? pstObj->stTypeRelation.Body()->u32Value : 0;
        st.u32Login = pstObj->stUserLog.Body()->u32LoginID;
        st.u16Cmd = pstMsg->u16Command;
        p->Keep(pstMsg, st);
        return 0;
    }
    // Stores the decoded values together with a copy of the message that Answer can work on later,
    // after Proc has returned. Both pushes happen under one lock, so an index seen through Count()
    // is valid in both vectors and names the same query.
    void Keep(const BP_MSG_HEAD_S *pstMsg, const Query &st)
    {
        BP_MSG_HEAD_S *pstCopy = nullptr;
        EXPECT_EQ(0u, BP_CopyVmpMsg(0, pstMsg, &pstCopy));
        std::lock_guard lk(m_mtx);
        m_vecQueries.push_back(st);
        m_vecKept.push_back(pstCopy);
    }

    uint32_t m_hMod = 0;
    uint32_t m_u32Id = 0;
    // Guards m_vecQueries and m_vecKept, which the message handler fills while the test thread
    // reads them.
    std::mutex m_mtx;
    std::vector<Query> m_vecQueries;
    // Parallel to m_vecQueries: entry i is the request that query i was decoded from. The copies
    // belong to this object.
    std::vector<BP_MSG_HEAD_S *> m_vecKept;
};

// Starts the user and search modules on a free port with a "vod" peer beside them. A request can
// be sent and read in one go with Post, or split into Send and ReadAnswer when the test has to act
// while the server holds the request open. Time passes through Advance, so keep-alive and wait
// times of minutes cost no real waiting.
class OnsSearch : public AdapterEnv {
protected:
    // The order matters: configuration descriptors first, then the base environment, then the port
    // and login settings, and the search module last, so that it starts with its settings already
    // in place.
    void SetUp() override
    {
        uint32_t u32Num = 0;
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs, NET_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        // A port found free at run time lets several test processes run side by side. The port
        // record is read, changed in one field and written back, which keeps the other ports as
        // configured.
        m_u16Onvif = VmpFreePort();
        ASSERT_NE(0, m_u16Onvif);
        CFG_PORT_S stPort{};
        ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
        stPort.u16OnvifPort = m_u16Onvif;
        ASSERT_EQ(0u, Cfg_Set(CFG_PORT_CMD, &stPort));
        /* Logins are the request server's business: off here. */
        const uint32_t u32Off = 0;
        ASSERT_EQ(0u, Cfg_Set(CFG_ONVIF_AUTH_CMD, &u32Off));
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        // The hook runs after the configuration is usable and before the search module exists, so
        // a derived fixture can change settings that the module sees from its start.
        BeforeStart();
        m_pstOns = Module_Ons_Create("ons");
        ASSERT_NE(nullptr, m_pstOns);
        ASSERT_EQ(0u, Module_Reg(m_pstOns));
        ASSERT_EQ(0u, Module_Start(m_pstOns));
        m_pVod = std::make_unique<VodPeer>();
    }
    // Undoes SetUp from the top: the search service first, then its "vod" peer, then the
    // environment. The two module records are freed last, after the environment they were
    // registered in has been torn down.
    void TearDown() override
    {
        ONS_ResetForTest();
        m_pVod.reset();
        AdapterEnv::TearDown();
        USER_ResetForTest();
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstOns, __FILE__, __LINE__);
    }

    virtual void BeforeStart() {}
    // SetUp already creates the peer, so this normally just returns it. After a test has dropped
    // it with m_pVod.reset(), a new one is registered here and its query indexes start again at 0.
    VodPeer &Vod()
    {
        if (m_pVod == nullptr)
            m_pVod = std::make_unique<VodPeer>();
        return *m_pVod;
    }

    // Writes a complete request and returns the open socket without reading. The caller owns that
    // socket; ReadAnswer closes it. "Connection: close" is what lets ReadAnswer treat the end of
    // the stream as the end of the answer.
    int Send(const std::string &strBody)
    {
        // The prefixes s, tse and tt are declared here for every body. Bodies using trp, tpl or
        // tplt have to declare those on their own root element, or the envelope would not be
        // well-formed with respect to namespaces.
        const std::string strEnv =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
            "<s:Body>" + strBody + "</s:Body></s:Envelope>";
        const std::string strReq = "POST /onvif/search HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_u16Onvif) +
                                   "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
                                   std::to_string(strEnv.size()) + "\r\nConnection: close\r\n\r\n" + strEnv;
        const int s32Fd = TestConnectLoopback(m_u16Onvif, kTestWaitMs);
        EXPECT_NE(-1, s32Fd) << "ONVIF port not listening";
        // MSG_NOSIGNAL turns a connection closed by the server into an error return. Without it
        // SIGPIPE would end the whole test process instead of failing this one check.
        EXPECT_EQ(static_cast<ssize_t>(strReq.size()), send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL));
        return s32Fd;
    }
    /* The request server takes connections (it starts on its own thread). */
    bool Listening() const
    {
        const int s32Fd = TestConnectLoopback(m_u16Onvif, kTestWaitMs);
        if (s32Fd < 0)
            return false;
        close(s32Fd);
        return true;
    }
    // Collects bytes until the server closes the connection, or until a read fails or times out,
    // and then closes the socket. On a timeout it returns what has arrived so far, so a missing
    // answer shows up as "" and not as a hang.
    static std::string ReadAnswer(int s32Fd, uint32_t u32Ms = kTestWaitMs)
    {
        std::string strRsp;
        char szBuf[16384];
        for (;;) {
            // The caller's limit applies to the first bytes, which may be long in coming when the
            // request is held. Once the answer has begun, the rest gets 3000 ms per read.
            const long n = TestReadWithin(s32Fd, szBuf, sizeof(szBuf), strRsp.empty() ? u32Ms : 3000);
            if (n <= 0)
                break;
            strRsp.append(szBuf, static_cast<size_t>(n));
        }
        close(s32Fd);
        return strRsp;
    }
    /* Nothing written on the socket yet (it stays open). */
    static bool Waiting(int s32Fd)
    {
        // Peeking leaves any byte that has arrived in the socket for ReadAnswer. A connection
        // closed by the server makes recv return 0, so it does not count as waiting; only "no data
        // yet" does.
        char c = 0;
        return recv(s32Fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    std::string Post(const std::string &strBody) { return ReadAnswer(Send(strBody)); }

    static std::string FindRecordingsBody(const std::string &strKeep = "PT60S", const std::string &strScope = "")
    {
        return "<tse:FindRecordings><tse:Scope>" + strScope + "</tse:Scope><tse:KeepAliveTime>" + strKeep +
               "</tse:KeepAliveTime></tse:FindRecordings>";
    }
    /* A recording search: its token ("" when refused, the answer in *pstr). */
    std::string Find(const std::string &strKeep = "PT60S", const std::string &strScope = "", std::string *pstr = nullptr)
    {
        const std::string strRsp = Post(FindRecordingsBody(strKeep, strScope));
        if (pstr != nullptr)
            *pstr = strRsp;
        // The pattern takes everything up to the next tag, so the square brackets of a token such
        // as SearchToken[1] come through unchanged.
        return First(strRsp, "<tse:SearchToken>([^<]*)</tse:SearchToken>");
    }
    // The two times are sent in the order given, without sorting, so a test can ask with the start
    // after the end.
    std::string FindEvents(uint32_t u32Start, uint32_t u32End)
    {
        const std::string strRsp = Post("<tse:FindEvents><tse:StartPoint>" + IsoTime(u32Start) +
                                        "</tse:StartPoint><tse:EndPoint>" + IsoTime(u32End) +
                                        "</tse:EndPoint><tse:Scope></tse:Scope><tse:SearchFilter/>"
                                        "<tse:IncludeStartState>false</tse:IncludeStartState>"
                                        "<tse:KeepAliveTime>PT60S</tse:KeepAliveTime></tse:FindEvents>");
        return First(strRsp, "<tse:SearchToken>([^<]*)</tse:SearchToken>");
    }
    // Works in UTC through gmtime_r, so expected texts do not depend on the machine's time zone.
    // For example, 1500000000 becomes 2017-07-14T02:40:00Z.
    static std::string IsoTime(uint32_t u32Sec)
    {
        const time_t t = u32Sec;
        struct tm stTm{};
        gmtime_r(&t, &stTm);
        char sz[32];
        strftime(sz, sizeof(sz), "%Y-%m-%dT%H:%M:%SZ", &stTm);
        return sz;
    }
    // A negative s32Max and a null pszWait leave their elements out altogether, which is a
    // different request from sending 0. pszWait goes in as it stands, so malformed durations such
    // as "abc" can be sent.
    static std::string ResultsBody(const std::string &strOp, const std::string &strToken, int s32Max = -1,
                                   const char *pszWait = nullptr)
    {
        std::string str = "<tse:" + strOp + "><tse:SearchToken>" + strToken + "</tse:SearchToken>";
        if (s32Max >= 0)
            str += "<tse:MaxResults>" + std::to_string(s32Max) + "</tse:MaxResults>";
        if (pszWait != nullptr)
            str += "<tse:WaitTime>" + std::string(pszWait) + "</tse:WaitTime>";
        return str + "</tse:" + strOp + ">";
    }
    std::string Results(const std::string &strToken, int s32Max = -1, const char *pszWait = nullptr)
    {
        return Post(ResultsBody("GetRecordingSearchResults", strToken, s32Max, pszWait));
    }
    // The prefix is left out of the pattern, so it finds the state in answers to both recording
    // and event result requests.
    static std::string State(const std::string &strRsp) { return First(strRsp, "SearchState>([A-Za-z]+)<"); }
    static size_t Recordings(const std::string &strRsp)
    {
        // The ">" right after the name keeps longer element names from matching, and the empty
        // group gives one entry per opening tag.
        return All(strRsp, "<tt:RecordingInformation>()").size();
    }
    // Yields "" when the answer holds no state element, which is what an ended or unknown token
    // produces. Tests use that as the sign that a session is gone.
    std::string SearchState(const std::string &strToken)
    {
        return First(Post("<tse:GetSearchState><tse:SearchToken>" + strToken + "</tse:SearchToken></tse:GetSearchState>"),
                     "<tse:State>([A-Za-z]+)</tse:State>");
    }
    std::string EndSearch(const std::string &strToken)
    {
        return Post("<tse:EndSearch><tse:SearchToken>" + strToken + "</tse:SearchToken></tse:EndSearch>");
    }
    /* Waits until the session count reaches u32Want (expiry runs on the
     * timer's dispatcher). */
    static bool Sessions(uint32_t u32Want)
    {
        // Polling is needed because Advance only moves the clock, while the removal of the session
        // happens on another thread.
        return WaitUntil([&] { return ONS_SE_SessionCountForTest() == u32Want; });
    }
    // Recording i begins at u32From + 100 * i and lasts 60 seconds, which leaves a gap of 40
    // before the next. Recs(3) gives 1000..1060, 1100..1160 and 1200..1260, so each begin and end
    // is a distinct number.
    static std::vector<std::pair<uint32_t, uint32_t>> Recs(uint32_t u32Num, uint32_t u32From = 1000)
    {
        std::vector<std::pair<uint32_t, uint32_t>> vec;
        for (uint32_t i = 0; i < u32Num; i++)
            vec.emplace_back(u32From + i * 100, u32From + i * 100 + 60);
        return vec;
    }

    // The port the search module listens on for this test; Send and Listening connect to it.
    uint16_t m_u16Onvif = 0;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstOns = nullptr;
    std::unique_ptr<VodPeer> m_pVod;
};

/* ---- Sessions: tokens, the limit, keep-alive -------------------------------------- */

TEST_F(OnsSearch, TokensCountUpAndTheHundredAndSecondSessionIsRefused)
{
    Vod();
    // The virtual clock stands still during the loop, so none of these PT60S sessions expires and
    // all 101 are open at once.
    for (uint32_t i = 1; i <= 101; i++)
        ASSERT_EQ("SearchToken[" + std::to_string(i) + "]", Find()) << "session " << i;
    std::string strRsp;
    // This is the 102nd attempt. It must leave the count at 101 and must not use up a number: the
    // search accepted later gets token 102, not 103.
    EXPECT_EQ("", Find("PT60S", "", &strRsp));
    EXPECT_NE(std::string::npos, strRsp.find("ter:ResourceProblem")) << strRsp;
    EXPECT_EQ(101u, ONS_SE_SessionCountForTest());
    /* One ends: a new one is accepted with the next token. */
    EXPECT_NE(std::string::npos, EndSearch("SearchToken[7]").find("EndSearchResponse"));
    // The freed place is filled with a new number. Token 7 is not handed out again, so a client
    // still holding it cannot reach someone else's search.
    EXPECT_EQ("SearchToken[102]", Find());
}

TEST_F(OnsSearch, TokenCounterWrapsToOneNeverZero)
{
    Vod();
    // The counter is set to 4294967294, so the next token is 4294967295. One more step would
    // overflow to 0, which is skipped, and the search after that gets 1.
    ONS_SE_SetTokenCounterForTest(0xFFFFFFFEu);
    EXPECT_EQ("SearchToken[4294967295]", Find());
    EXPECT_EQ("SearchToken[1]", Find());
}

TEST_F(OnsSearch, KeepAliveTimeEndsTheSession)
{
    struct Case {
        const char *pszKeep;
        uint32_t u32Sec;
    };
    // A zero or unreadable duration falls back to 30 seconds, a usable one is taken as it is, and
    // one hour is cut to 600 seconds.
    const Case astCases[] = {{"PT0S", 30}, {"abc", 30}, {"PT45S", 45}, {"PT3600S", 600}};
    Vod();
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszKeep);
        const std::string strToken = Find(c.pszKeep);
        ASSERT_FALSE(strToken.empty());
        /* Asking for results does not extend the session. */
        Advance((c.u32Sec - 1) * 1000ull);
        // One second before the limit the session is still there. This query itself must not
        // restart the keep-alive time: the following 1000 ms complete the original period and the
        // session has to go.
        EXPECT_EQ("Queued", SearchState(strToken));
        EXPECT_EQ(1u, ONS_SE_SessionCountForTest());
        Advance(1000);
        EXPECT_TRUE(Sessions(0));
        // With the session gone its token is unknown. The next case then begins with no sessions,
        // which the check for exactly one depends on.
        EXPECT_EQ("", SearchState(strToken));
    }
}

TEST_F(OnsSearch, EndingOrFailingLeavesNoKeepAliveTimerArmed)
{
    /* No "vod": the start fails after its token and timer were taken. */
    m_pVod.reset();
    std::string strRsp;
    // The search is refused because nobody serves its record query. By then a token and a timer
    // had been taken, so the refusal must give the session back, as the count of 0 shows.
    EXPECT_EQ("", Find("PT30S", "", &strRsp));
    EXPECT_NE(std::string::npos, strRsp.find("ter:Action")) << strRsp;
    EXPECT_EQ(0u, ONS_SE_SessionCountForTest());
    // A new peer is registered so that the next two searches can start: one is ended by hand, the
    // other is left to expire.
    Vod();
    const std::string strEnded = Find("PT30S");
    EndSearch(strEnded);
    /* A later session expiring at the same moment shows the earlier timers'
     * moment has passed. */
    const std::string strWitness = Find("PT30S");
    ASSERT_FALSE(strWitness.empty());
    Advance(30000);
    ASSERT_TRUE(Sessions(0));
    // The log is read only after the module has worked off what the clock step set going;
    // otherwise a late message could be missed and the check would pass for the wrong reason.
    ASSERT_TRUE(ModSettled(ONS_PUB_GetModuleHandle()));
    // This is the message looked for as the trace of a keep-alive timer firing after its session
    // has gone, here from the failed or the ended search.
    EXPECT_FALSE(m_pLog->Has("Failed to get search session by AliveTimeId"));
}

/* ---- The query to "vod" ------------------------------------------------------------ */

TEST_F(OnsSearch, QueryCarriesChannelOrderedTimesAndHost)
{
    struct Case {
        const char *pszName;
        std::string strScope;
        uint8_t u8Chl;
        uint32_t u32Begin;
        uint32_t u32End;
        bool bHost;
        uint32_t u32Host;
    };
    // The comparison signs are written as entities because the filter travels as XML text; the
    // service sees ">=" and "<=".
    const std::string strTimes = "<tt:RecordingInformationFilter>boolean(//EarliestRecording &gt;= \"100\" and "
                                 "//LatestRecording &lt;= \"200\")</tt:RecordingInformationFilter>";
    // Source token 00300 stands for channel 3. The second case names no source and no times, so it
    // expects channel 1 and the default period, together with host 12 taken from the word
    // "Host12".
    const Case astCases[] = {
        {"channel 3, filter times", "<tt:IncludedSources><tt:Token>00300</tt:Token></tt:IncludedSources>" + strTimes,
         3, 100, 200, false, 0},
        {"host 12", "<tt:RecordingInformationFilter>Video Host12</tt:RecordingInformationFilter>", 1, 0, 0, true, 12},
    };
    Vod();
    for (size_t i = 0; i < std::size(astCases); i++) {
        const Case &c = astCases[i];
        SCOPED_TRACE(c.pszName);
        ASSERT_FALSE(Find("PT60S", c.strScope).empty());
        ASSERT_TRUE(Vod().WaitCount(i + 1));
        const VodPeer::Query st = Vod().At(i);
        EXPECT_EQ(0xFFFFFFFFu, st.u32Login);
        EXPECT_EQ(c.u8Chl, st.stCode.u8ChlID);
        EXPECT_EQ(c.u8Chl, st.stCode.u8MappingChlIndex);
        EXPECT_EQ(17, st.stCode.u8DevType);
        EXPECT_TRUE(st.vecTypes.empty());
        EXPECT_FALSE(st.bRelation);
        // A begin of 0 in the table marks a case without filter times. The real limits then depend
        // on the current time, so only their distance can be checked: 6 * 3600 = 21600 seconds.
        if (c.u32Begin != 0) {
            EXPECT_EQ(c.u32Begin, st.u32Begin);
            EXPECT_EQ(c.u32End, st.u32End);
        } else {
            EXPECT_EQ(21600u, st.u32End - st.u32Begin); /* the last six hours */
        }
        EXPECT_EQ(c.bHost, st.bHost);
        EXPECT_EQ(c.u32Host, st.u32Host);
    }
}

TEST_F(OnsSearch, ScopeErrorsAreRefused)
{
    struct Case {
        const char *pszName;
        std::string strScope;
        const char *pszFault;
    };
    // Each scope is well-formed but asks for something the service does not do, and the two
    // reasons give different fault codes.
    const Case astCases[] = {
        {"two sources",
         "<tt:IncludedSources><tt:Token>00100</tt:Token></tt:IncludedSources>"
         "<tt:IncludedSources><tt:Token>00200</tt:Token></tt:IncludedSources>",
         "ter:ServiceNotSupported"},
        {"audio only", "<tt:RecordingInformationFilter>Audio</tt:RecordingInformationFilter>", "ter:ActionNotSupported"},
    };
    Vod();
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        std::string strRsp;
        EXPECT_EQ("", Find("PT60S", c.strScope, &strRsp));
        EXPECT_NE(std::string::npos, strRsp.find(c.pszFault)) << strRsp;
    }
    // Written out by hand because FindRecordingsBody puts in a keep-alive time every time. Leaving
    // that element out must also be refused without a token.
    std::string strRsp = Post("<tse:FindRecordings><tse:Scope></tse:Scope></tse:FindRecordings>");
    EXPECT_EQ(std::string::npos, strRsp.find("<tse:SearchToken>")) << strRsp;
    // The refusals have to come before any lasting effect: no session remains and "vod" has not
    // been asked anything.
    EXPECT_EQ(0u, ONS_SE_SessionCountForTest());
    EXPECT_EQ(0u, Vod().Count());
}

/* ---- Results ------------------------------------------------------------------------ */

TEST_F(OnsSearch, RecordingResultsPageByMaxResults)
{
    struct Case {
        int s32Max;
        std::vector<std::pair<size_t, const char *>> vecPages; /* results, state */
    };
    // With 25 recordings and pages of 10 the pages hold 10, 10 and 5. The state turns to Completed
    // together with the last recordings, and asking again gives an empty page that is still
    // Completed. Without a maximum everything comes on the first page.
    const Case astCases[] = {
        {10, {{10, "Searching"}, {10, "Searching"}, {5, "Completed"}, {0, "Completed"}}},
        {-1, {{25, "Completed"}, {0, "Completed"}}},
    };
    for (size_t i = 0; i < std::size(astCases); i++) {
        const Case &c = astCases[i];
        SCOPED_TRACE(c.s32Max);
        const std::string strToken = Find();
        ASSERT_TRUE(Vod().WaitCount(i + 1));
        EXPECT_EQ("Queued", SearchState(strToken));
        Vod().Answer(i, Recs(25));
        // The answer from "vod" reaches the session asynchronously. The state changes from Queued
        // to Searching when the recordings are there, so paging may begin only after this wait.
        ASSERT_TRUE(WaitUntil([&] { return SearchState(strToken) == "Searching"; }));
        for (const auto &[ulNum, pszState] : c.vecPages) {
            const std::string strRsp = Results(strToken, c.s32Max);
            EXPECT_EQ(ulNum, Recordings(strRsp)) << strRsp;
            EXPECT_EQ(pszState, State(strRsp));
        }
        EXPECT_EQ("Completed", SearchState(strToken));
    }
}

TEST_F(OnsSearch, RecordingResultCarriesTokenAddressAndTracks)
{
    // Asks for channel 2 and for video alone, which the result must reflect in its token, its
    // address and its single track.
    const std::string strToken =
        Find("PT60S", "<tt:IncludedSources><tt:Token>00200</tt:Token></tt:IncludedSources>"
                      "<tt:RecordingInformationFilter>Video</tt:RecordingInformationFilter>");
    ASSERT_TRUE(Vod().WaitCount(1));
    Vod().Answer(0, {{1500000000, 1500003600}});
    ASSERT_TRUE(WaitUntil([&] { return SearchState(strToken) == "Searching"; }));
    const std::string strRsp = Results(strToken);
    // The token spells out channel, begin and end of the recording. The replay address below
    // carries the same three values in lower case.
    EXPECT_EQ("C2/B1500000000/E1500003600", First(strRsp, "<tt:RecordingToken>([^<]*)<"));
    EXPECT_EQ(RtspAt("/c2/b1500000000/e1500003600/replay/"), First(strRsp, "<tt:Address>([^<]*)<"));
    EXPECT_EQ(1u, All(strRsp, "<tt:TrackToken>([^<]*)<").size()) << strRsp; /* Video only */
    /* GetRecordingInformation with no token describes that recording. */
    const std::string strInfo =
        Post("<tse:GetRecordingInformation><tse:RecordingToken></tse:RecordingToken></tse:GetRecordingInformation>");
    EXPECT_EQ("C2/B1500000000/E1500003600", First(strInfo, "<tt:RecordingToken>([^<]*)<")) << strInfo;
    EXPECT_EQ("2017-07-14T02:40:00Z", First(strInfo, "<tt:EarliestRecording>([^<]*)<"));
}

TEST_F(OnsSearch, EventResultsComeInPairsAndRepeatAnUnfinishedRecording)
{
    struct Case {
        int s32Max;
        std::vector<std::vector<std::string>> vecPages; /* event times ("b"/"e" + recording) */
        std::vector<const char *> vecStates;
    };
    // Each recording gives two events, its begin and its end. With a maximum of 3 the first page
    // stops after b1, and since recording 1 was not finished the next page starts again at b1.
    // Unlike recording results, the page with the last events still says Searching; Completed
    // comes with the empty page after it.
    const Case astCases[] = {
        {4, {{"b0", "e0", "b1", "e1"}, {"b2", "e2"}, {}}, {"Searching", "Searching", "Completed"}},
        {3, {{"b0", "e0", "b1"}, {"b1", "e1", "b2"}, {"b2", "e2"}, {}},
         {"Searching", "Searching", "Searching", "Completed"}},
    };
    const auto vecRec = Recs(3, 1600000000);
    for (size_t i = 0; i < std::size(astCases); i++) {
        const Case &c = astCases[i];
        SCOPED_TRACE(c.s32Max);
        const std::string strToken = FindEvents(1600000000, 1500000000);
        ASSERT_FALSE(strToken.empty());
        ASSERT_TRUE(Vod().WaitCount(i + 1));
        /* Sent in ascending order although asked the other way round. */
        EXPECT_EQ(1500000000u, Vod().At(i).u32Begin);
        EXPECT_EQ(1600000000u, Vod().At(i).u32End);
        Vod().Answer(i, vecRec);
        ASSERT_TRUE(WaitUntil([&] { return SearchState(strToken) == "Searching"; }));
        for (size_t p = 0; p < c.vecPages.size(); p++) {
            const std::string strRsp = Post(ResultsBody("GetEventSearchResults", strToken, c.s32Max));
            std::vector<std::string> vecWant;
            for (const std::string &str : c.vecPages[p]) {
                // The digit is the index into vecRec. "e1" means the end of recording 1:
                // 1600000000 + 100 + 60 = 1600000160.
                const auto &stRec = vecRec[static_cast<size_t>(str[1] - '0')];
                vecWant.push_back(IsoTime(str[0] == 'b' ? stRec.first : stRec.second));
            }
            EXPECT_EQ(vecWant, All(strRsp, "<tt:Time>([^<]*)</tt:Time>")) << "page " << p;
            EXPECT_EQ(c.vecStates[p], State(strRsp)) << "page " << p;
        }
    }
}

TEST_F(OnsSearch, WaitingRequestIsAnsweredByTheAnswerOrAtItsWaitTime)
{
    struct Case {
        const char *pszWait; /* nullptr: absent */
        uint32_t u32Sec;
    };
    // A missing, zero or unreadable wait time means 10 seconds. A duration such as PT5S and a bare
    // number such as 7 are both taken as seconds.
    const Case astCases[] = {{nullptr, 10}, {"PT0S", 10}, {"abc", 10}, {"0", 10}, {"PT5S", 5}, {"7", 7}};
    // The six waits add up to 52 virtual seconds on a single search, so its keep-alive time is
    // chosen far longer; the session has to outlive them all.
    const std::string strToken = Find("PT600S");
    ASSERT_TRUE(Vod().WaitCount(1));
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszWait == nullptr ? "absent" : c.pszWait);
        const int s32Fd = Send(ResultsBody("GetRecordingSearchResults", strToken, -1, c.pszWait));
        // Two timers are the session's keep-alive and the wait of this request. The clock may move
        // only once both are armed, or the wait would begin after the step and end too late.
        ASSERT_TRUE(WaitUntil([] { return ONS_SE_ArmedTimersForTest() == 2; }));
        Advance((c.u32Sec - 1) * 1000ull);
        // Lets the module finish whatever the step triggered, so that an answer sent one second
        // early would already be on the socket when Waiting looks.
        ASSERT_TRUE(ModSettled(ONS_PUB_GetModuleHandle()));
        EXPECT_TRUE(Waiting(s32Fd));
        Advance(1000);
        const std::string strRsp = ReadAnswer(s32Fd);
        // A wait that runs out is not an error: the request gets an empty result in state Queued,
        // and the search stays open for the next case.
        EXPECT_EQ("Queued", State(strRsp)) << strRsp;
        EXPECT_EQ(0u, Recordings(strRsp));
    }
    /* A request waiting when "vod" answers gets the results at once. */
    const int s32Fd = Send(ResultsBody("GetRecordingSearchResults", strToken, 2, "PT30S"));
    ASSERT_TRUE(WaitUntil([] { return ONS_SE_ArmedTimersForTest() == 2; }));
    Vod().Answer(0, Recs(3));
    const std::string strRsp = ReadAnswer(s32Fd);
    // Two of the three recordings fit under the maximum, so one is left and the state is
    // Searching, not Completed.
    EXPECT_EQ(2u, Recordings(strRsp)) << strRsp;
    EXPECT_EQ("Searching", State(strRsp));
    /* Its wait timer went with the answer. */
    EXPECT_EQ(1u, ONS_SE_ArmedTimersForTest());
}

TEST_F(OnsSearch, FailedVodAnswerLeavesTheSearchQueued)
{
    const std::string strToken = Find();
    ASSERT_TRUE(Vod().WaitCount(1));
    Vod().Answer(0, {}, 50101);
    // The failure changes nothing that could be polled for, so the test waits until the module has
    // handled the message and then checks that the state is the same as before.
    ASSERT_TRUE(ModSettled(ONS_PUB_GetModuleHandle()));
    EXPECT_EQ("Queued", SearchState(strToken));
}

TEST_F(OnsSearch, EndSearchEndpoint)
{
    struct Case {
        const char *pszName;
        bool bAnswer;
        int s32Take; /* results taken before the end: -1 none asked */
        uint32_t u32Want;
    };
    /* Search 100..200; recordings 1000..1060, 1100..1160, 1200..1260. */
    const Case astCases[] = {
        {"before the answer", false, -1, 100},
        {"none handed out", true, -1, 100},
        {"two of three", true, 2, 1160},
        {"all handed out", true, 3, 200},
    };
    const std::string strScope = "<tt:RecordingInformationFilter>boolean(//EarliestRecording &gt;= \"100\" and "
                                 "//LatestRecording &lt;= \"200\")</tt:RecordingInformationFilter>";
    for (size_t i = 0; i < std::size(astCases); i++) {
        const Case &c = astCases[i];
        SCOPED_TRACE(c.pszName);
        const std::string strToken = Find("PT60S", strScope);
        ASSERT_TRUE(Vod().WaitCount(i + 1));
        if (c.bAnswer) {
            Vod().Answer(i, Recs(3));
            ASSERT_TRUE(WaitUntil([&] { return SearchState(strToken) == "Searching"; }));
        }
        // Takes the first s32Take recordings, which moves the session's position; the page itself
        // is of no interest here.
        if (c.s32Take > 0)
            (void)Results(strToken, c.s32Take);
        const std::string strRsp = EndSearch(strToken);
        EXPECT_EQ(IsoTime(c.u32Want), First(strRsp, "<tse:Endpoint>([^<]*)<")) << strRsp;
        EXPECT_EQ(0u, ONS_SE_SessionCountForTest());
    }
}

TEST_F(OnsSearch, DumpListsStandardSessions)
{
    Vod();
    (void)Find();
    (void)Find();
    // 0 asks for all sessions, while a number other than 0 selects the session whose token carries
    // it, as the second dump with 2 shows.
    const std::string strAll = ONS_SE_DumpSessions(0);
    EXPECT_NE(std::string::npos, strAll.find("search-session-count:2")) << strAll;
    EXPECT_NE(std::string::npos, strAll.find("SearchToken: SearchToken[1]"));
    EXPECT_NE(std::string::npos, strAll.find("SearchToken: SearchToken[2]"));
    const std::string strOne = ONS_SE_DumpSessions(2);
    EXPECT_EQ(std::string::npos, strOne.find("SearchToken[1]")) << strOne;
    EXPECT_NE(std::string::npos, strOne.find("KeepAliveTime:"));
}

/* ---- Replay ------------------------------------------------------------------------- */

TEST_F(OnsSearch, ReplayUriOfEachTokenKind)
{
    struct Case {
        const char *pszToken;
        const char *pszUri; /* the path after the RTSP port; nullptr: fault 334 */
    };
    // Channel, begin and end come over from the token into the path, and a type with its relation
    // is appended. A smart token drops the times and keeps the channel. Tokens with a missing
    // part, such as a "type" without its mask or a begin without an end, are refused rather than
    // turned into a more general address.
    const Case astCases[] = {
        {"C2/B100/E200", "/c2/b100/e200/replay/"},
        {"C2/B100/E200/type12/or", "/c2/b100/e200/replay/type12/or/"},
        {"C2/B100/E200/smart", "/c2/replay/smart/"},
        {"C2/smart", nullptr},
        /* "type" with three numbers: no fall-back to a common address */
        {"C2/B100/E200/type", nullptr},
        {"C2/B100", nullptr},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszToken);
        const std::string strRsp = Post(
            "<trp:GetReplayUri xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\"><trp:StreamSetup><tt:Stream>"
            "RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport></trp:StreamSetup>"
            "<trp:RecordingToken>" + std::string(c.pszToken) + "</trp:RecordingToken></trp:GetReplayUri>");
        if (c.pszUri != nullptr)
            EXPECT_EQ(RtspAt(c.pszUri), First(strRsp, "<trp:Uri>([^<]*)</trp:Uri>")) << strRsp;
        else
            EXPECT_NE(std::string::npos, strRsp.find("ter:InvalidInputToken")) << strRsp;
    }
}

TEST_F(OnsSearch, ReplayConfigurationIsNotKept)
{
    const std::string strNs = " xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\"";
    // The call is acknowledged, yet the value is not stored: the 60 seconds set here must not show
    // up in the following query, which reports PT0S.
    const std::string strSet = Post("<trp:SetReplayConfiguration" + strNs + "><trp:Configuration><tt:SessionTimeout>"
                                    "PT60S</tt:SessionTimeout></trp:Configuration></trp:SetReplayConfiguration>");
    EXPECT_NE(std::string::npos, strSet.find("SetReplayConfigurationResponse")) << strSet;
    const std::string strGet = Post("<trp:GetReplayConfiguration" + strNs + "/>");
    EXPECT_EQ("PT0S", First(strGet, "<tt:SessionTimeout>([^<]*)<")) << strGet;
    const std::string strCaps = Post("<trp:GetServiceCapabilities" + strNs + "/>");
    EXPECT_NE(std::string::npos, strCaps.find("ReversePlayback=\"true\"")) << strCaps;
}

/* ---- Private (extended and smart) search -------------------------------------------- */

class OnsPrivateSearch : public OnsSearch {
protected:
    // The start time is later than the end time, so every private search also checks that the
    // query reaches "vod" with its times in ascending order. strFilter goes inside the scope,
    // strExtra between the scope and the keep-alive time.
    static std::string StartBody(const std::string &strFilter, const std::string &strExtra = "")
    {
        return "<tpl:StartRecordingSearch xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\" "
               "xmlns:tplt=\"urn:nvrcore:onvif-ext:schema\"><tpl:StartTime>2000</tpl:StartTime>"
               "<tpl:EndTime>1000</tpl:EndTime><tpl:Scope><tplt:IncludedSources>00200</tplt:IncludedSources>" +
               strFilter + "</tpl:Scope>" + strExtra + "<tpl:KeepAliveTime>PT60S</tpl:KeepAliveTime>"
               "</tpl:StartRecordingSearch>";
    }
    // A null relation or an empty condition leaves its element out. The condition is inserted as
    // it stands and must already be escaped for XML, as in "person&amp;car".
    static std::string Filter(const std::vector<std::string> &vecTypes, const char *pszRel,
                              const std::string &strCond = "")
    {
        std::string str = "<tplt:SearchFilter>";
        for (const std::string &strType : vecTypes)
            str += "<tplt:RecordingType>" + strType + "</tplt:RecordingType>";
        if (pszRel != nullptr)
            str += "<tplt:RelationType>" + std::string(pszRel) + "</tplt:RelationType>";
        if (!strCond.empty())
            str += "<tplt:SmartCondition><tplt:Value1>1</tplt:Value1><tplt:Value2>2</tplt:Value2><tplt:Kind>7"
                   "</tplt:Kind><tplt:Condition>" + strCond + "</tplt:Condition></tplt:SmartCondition>";
        return str + "</tplt:SearchFilter>";
    }
    // Returns "" when the search was refused; pstrRsp receives the whole answer in either case, so
    // that a refusal can be examined for its fault.
    std::string Start(const std::string &strFilter, std::string *pstrRsp = nullptr, const std::string &strExtra = "")
    {
        const std::string strRsp = Post(StartBody(strFilter, strExtra));
        if (pstrRsp != nullptr)
            *pstrRsp = strRsp;
        return First(strRsp, "<tpl:SearchToken>([^<]*)</tpl:SearchToken>");
    }
    // The private request of the same name as the standard one. Its namespace keeps the two apart,
    // and its state comes back as a digit instead of a word.
    std::string ExtResults(const std::string &strToken, int s32Max = -1)
    {
        std::string str = "<tpl:GetRecordingSearchResults xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\"><tpl:SearchToken>" +
                          strToken + "</tpl:SearchToken>";
        if (s32Max >= 0)
            str += "<tpl:MaxResults>" + std::to_string(s32Max) + "</tpl:MaxResults>";
        return Post(str + "</tpl:GetRecordingSearchResults>");
    }
};

TEST_F(OnsPrivateSearch, TypesRelationAndSmartChooseTheQuery)
{
    struct Case {
        const char *pszName;
        std::string strFilter;
        const char *pszFault;       /* nullptr: accepted */
        uint16_t u16Cmd;
        std::vector<uint32_t> vecCodes;
        int s32Relation;            /* -1: IE 884 absent */
        const char *pszTokenEnd;
    };
    // Motion is sent as code 1 and DigitalInput as code 2, and in the token each becomes bit code
    // + 1: 4 for Motion, 4 + 8 = 12 for both. The relation is 1 for "or" and 0 for "and" in either
    // letter case. "Smart" alone selects command 226 with its condition; next to another type it
    // is dropped and the ordinary query 201 goes out.
    const Case astCases[] = {
        {"motion or input", Filter({"Motion", "DigitalInput"}, "or"), nullptr, 201, {1, 2}, 1, "/type12/or"},
        {"motion AND", Filter({"Motion"}, "AND"), nullptr, 201, {1}, 0, "/type4/and"},
        {"unknown type skipped", Filter({"Motion", "Bogus"}, "or"), nullptr, 201, {1}, 1, "/type4/or"},
        {"no filter", "", nullptr, 201, {}, -1, "/type0/and"},
        {"smart", Filter({"Smart"}, "and", "person&amp;car"), nullptr, 226, {}, -1, "/smart"},
        {"smart among others", Filter({"Smart", "Motion"}, "or", "x"), nullptr, 201, {1}, 1, "/type4/or"},
        {"smart without condition", Filter({"Smart"}, "and"), "ter:Action", 0, {}, -1, nullptr},
        {"types without relation", Filter({"Motion"}, nullptr), "ter:ServiceNotSupported", 0, {}, -1, nullptr},
        {"condition of 256 bytes", Filter({"Smart"}, "and", std::string(256, 'a')), "ter:ServiceNotSupported", 0, {},
         -1, nullptr},
    };
    // Counts the accepted searches only. Refused cases send no query, so the index of the case
    // would no longer match the index of the query.
    size_t ulSent = 0;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        std::string strRsp;
        const std::string strToken = Start(c.strFilter, &strRsp);
        if (c.pszFault != nullptr) {
            EXPECT_EQ("", strToken);
            EXPECT_NE(std::string::npos, strRsp.find(c.pszFault)) << strRsp;
            continue;
        }
        ASSERT_FALSE(strToken.empty()) << strRsp;
        ASSERT_TRUE(Vod().WaitCount(++ulSent));
        const VodPeer::Query st = Vod().At(ulSent - 1);
        EXPECT_EQ(c.u16Cmd, st.u16Cmd);
        EXPECT_EQ(2, st.stCode.u8ChlID);
        EXPECT_EQ(1000u, st.u32Begin);
        EXPECT_EQ(2000u, st.u32End);
        EXPECT_EQ(c.vecCodes, st.vecTypes);
        EXPECT_EQ(c.s32Relation >= 0, st.bRelation);
        if (c.s32Relation >= 0) {
            EXPECT_EQ(static_cast<uint32_t>(c.s32Relation), st.u32Relation);
        }
        if (c.u16Cmd == 226) {
            // The entity in the condition has been decoded on the way, so "vod" gets a plain
            // ampersand.
            EXPECT_EQ("person&car", st.strRule);
            EXPECT_EQ(7, st.u8Rule);
        }
        Vod().Answer(ulSent - 1, {{1000, 1100}});
        std::string strRes;
        // State 0 means that no answer has arrived yet. The poll keeps its last answer because
        // that one already carries the recording; asking once more would give the page after it. A
        // fault has no state, so it ends the loop as well and fails the token check below.
        ASSERT_TRUE(WaitUntil([&] {
            strRes = ExtResults(strToken);
            return First(strRes, "<tplt:SearchState>([0-9])<") != "0";
        }));
        EXPECT_EQ("C2/B1000/E1100" + std::string(c.pszTokenEnd), First(strRes, "<tplt:RecordingToken>([^<]*)<"))
            << strRes;
        const std::string strEnd = Post("<tpl:EndRecordingSearch xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\">"
                                        "<tpl:SearchToken>" + strToken + "</tpl:SearchToken></tpl:EndRecordingSearch>");
        EXPECT_NE(std::string::npos, strEnd.find("EndRecordingSearchResponse")) << strEnd;
    }
    // Each accepted search was ended within its own pass and each refused one must have left
    // nothing behind.
    EXPECT_EQ(0u, ONS_SE_SessionCountForTest());
}

TEST_F(OnsPrivateSearch, BothKindsDrawTokensFromOneCounter)
{
    // The two kinds alternate, so separate counters would show up at once as a repeated number 1.
    EXPECT_EQ("SearchToken[1]", Find());
    EXPECT_EQ("SearchToken[2]", Start(""));
    EXPECT_EQ("SearchToken[3]", Find());
    /* A standard token names no private session and the other way round. */
    EXPECT_NE(std::string::npos, ExtResults("SearchToken[1]").find("ter:InvalidArgs"));
    EXPECT_EQ("", SearchState("SearchToken[2]"));
    // The two requests with the wrong kind of token were refused without ending or changing any of
    // the three sessions.
    EXPECT_EQ(3u, ONS_SE_SessionCountForTest());
}

TEST_F(OnsPrivateSearch, MaxMatchesCapsAndTypeNamesComeFromTheMasks)
{
    // Eight recordings will be found but at most five may be reported. The state is then 2,
    // finished, although three more were in the answer.
    const std::string strToken = Start(Filter({"Motion"}, "or"), nullptr, "<tpl:MaxMatches>5</tpl:MaxMatches>");
    ASSERT_TRUE(Vod().WaitCount(1));
    /* bits 2 and 8: Motion and FaceDetect; bit 1 names no row */
    Vod().Answer(0, Recs(8), 0, {(1ull << 2) | (1ull << 8) | (1ull << 1)});
    std::string strRsp;
    ASSERT_TRUE(WaitUntil([&] {
        strRsp = ExtResults(strToken);
        return First(strRsp, "<tplt:SearchState>([0-9])<") != "0";
    }));
    EXPECT_EQ(5u, All(strRsp, "<tplt:RecordingToken>()").size()) << strRsp;
    EXPECT_EQ("2", First(strRsp, "<tplt:SearchState>([0-9])<"));
    const std::vector<std::string> vecFirst{"Motion", "FaceDetect"};
    // Cuts the answer after its first result. Only the first recording was given a mask, so the
    // type names must be looked for there alone.
    const std::string strFirst = strRsp.substr(0, strRsp.find("</tplt:Result>"));
    EXPECT_EQ(vecFirst, All(strFirst, "<tplt:RecordingType>([^<]*)<"));
}

TEST_F(OnsPrivateSearch, ResultsPageByMaxResults)
{
    struct Case {
        int s32Max;
        std::vector<std::pair<size_t, const char *>> vecPages;
    };
    // State 1 means that more follows and 2 that the last recording has been handed out. Seven
    // recordings in pages of three give 3, 3 and 1, and a further request gives an empty page,
    // still in state 2.
    const Case astCases[] = {
        {3, {{3, "1"}, {3, "1"}, {1, "2"}, {0, "2"}}},
        {-1, {{7, "2"}, {0, "2"}}},
    };
    for (size_t i = 0; i < std::size(astCases); i++) {
        const Case &c = astCases[i];
        SCOPED_TRACE(c.s32Max);
        const std::string strToken = Start("");
        ASSERT_TRUE(Vod().WaitCount(i + 1));
        /* Asked before the answer: it waits (its wait timer joins the
         * sessions' keep-alive timers) and gets the first page. */
        const uint32_t u32Armed = ONS_SE_ArmedTimersForTest();
        // Sent without waiting for a reply, because the server holds the request until "vod"
        // answers. ExtResults would block here, as it reads the answer at once.
        const int s32Fd = Send("<tpl:GetRecordingSearchResults xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\"><tpl:SearchToken>" +
                               strToken + "</tpl:SearchToken>" +
                               (c.s32Max >= 0 ? "<tpl:MaxResults>" + std::to_string(c.s32Max) + "</tpl:MaxResults>" : "") +
                               "</tpl:GetRecordingSearchResults>");
        // Compared with the count taken before, not with a fixed number: the session of the first
        // case is still open in the second, and its keep-alive timer is still armed.
        ASSERT_TRUE(WaitUntil([&] { return ONS_SE_ArmedTimersForTest() == u32Armed + 1; }));
        Vod().Answer(i, Recs(7));
        std::string strRsp = ReadAnswer(s32Fd);
        for (const auto &[ulNum, pszState] : c.vecPages) {
            EXPECT_EQ(ulNum, All(strRsp, "<tplt:RecordingToken>()").size()) << strRsp;
            EXPECT_EQ(pszState, First(strRsp, "<tplt:SearchState>([0-9])<"));
            // Fetches the page for the next turn of the loop; the held request supplied the first
            // one. The page fetched after the last turn is not looked at.
            strRsp = ExtResults(strToken, c.s32Max);
        }
    }
}

/* ---- The recorder as a backup server ------------------------------------------------- */

class OnsBackupServer : public OnsSearch {
protected:
    // Puts the recorder into the backup work mode before the search module is created, so the
    // module is in that mode from its start.
    void BeforeStart() override
    {
        const CORE_CFG_HA_WORK_MODE_S stMode{1};
        ASSERT_EQ(0u, Cfg_Set(CFG_HA_WORK_MODE_CMD, &stMode));
    }
    // Takes a body without its leading "<tpl:" and inserts the namespace declarations after the
    // root element's name: "GetDisksInfo></tpl:GetDisksInfo>" becomes "<tpl:GetDisksInfo
    // xmlns:...></tpl:GetDisksInfo>". The name ends at the first blank or ">", so the string must
    // contain one of them or substr throws.
    std::string Plus(const std::string &strBody)
    {
        return Post("<tpl:" + strBody.substr(0, strBody.find_first_of(" >")) +
                    " xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\" xmlns:tplt=\"urn:nvrcore:onvif-ext:schema\"" +
                    strBody.substr(strBody.find_first_of(" >")));
    }
    // strAddr is the inner XML of the address, which lets a test send IPv4, IPv6 or something
    // incomplete. With bHostId false the host number is left out, as for a host that has none yet.
    static std::string AddHost(const std::string &strOp, const std::string &strAddr, bool bHostId = true)
    {
        return std::string("AddHostToBackupServer><tpl:Host>") + (bHostId ? "<tplt:HostId>4</tplt:HostId>" : "") +
               "<tplt:BackupServerId>2</tplt:BackupServerId><tplt:HostAddress>" + strAddr +
               "</tplt:HostAddress><tplt:VmpPort>6036</tplt:VmpPort><tplt:OnvifPort>8080</tplt:OnvifPort>"
               "<tplt:HostValue>16</tplt:HostValue><tplt:Operation>" + strOp +
               "</tplt:Operation></tpl:Host></tpl:AddHostToBackupServer>";
    }
    /* The body of the last request "HA" got with that command. */
    template <class T>
    std::vector<uint8_t> Ie(FakeModule &stHa, uint16_t u16Cmd, T *pstOut, uint16_t u16Type)
    {
        // Picks the latest request with this command. At least one must have been sent, because
        // the count minus one would otherwise wrap round.
        const size_t ulAt = stHa.IndexOfCmd(u16Cmd, stHa.CountCmd(u16Cmd) - 1);
        const std::vector<uint8_t> vecBody = stHa.Body(ulAt);
        // Walks the elements of the body: two bytes type, two bytes length, then that many bytes
        // of content. The length does not include the four header bytes, hence the step of 4 +
        // length, which also moves on past an empty element. memcpy is used because the offsets
        // need not be aligned.
        for (size_t ulOff = 0; ulOff + 4 <= vecBody.size();) {
            uint16_t u16T = 0;
            uint16_t u16L = 0;
            memcpy(&u16T, &vecBody[ulOff], 2);
            memcpy(&u16L, &vecBody[ulOff + 2], 2);
            // The length must equal the size of the structure exactly. An element of the right
            // type but another size is passed over, and the search then ends in the failure below
            // with *pstOut untouched.
            if (u16T == u16Type && u16L == sizeof(T) && ulOff + 4 + u16L <= vecBody.size()) {
                memcpy(pstOut, &vecBody[ulOff + 4], sizeof(T));
                return vecBody;
            }
            ulOff += 4 + u16L;
        }
        ADD_FAILURE() << "IE " << u16Type << " not found";
        return vecBody;
    }
};

TEST_F(OnsBackupServer, HaStatusesBecomeFaults)
{
    const std::string strV4 = "<tt:Type>IPv4</tt:Type><tt:IPv4Address>192.0.2.9</tt:IPv4Address>";
    struct Case {
        const char *pszName;
        std::string strBody;
        uint16_t u16Cmd;
        uint16_t u16Status;   /* "HA"'s answer */
        const char *pszFault; /* nullptr: success */
        const char *pszText;
    };
    // The two special texts belong to adding a host. Removing one uses the same command 659 and
    // gets the same status 51302, yet it must end in the general fault, so the operation decides
    // and not the command.
    const Case astCases[] = {
        {"add ok", AddHost("Add", strV4), 659, 0, nullptr, nullptr},
        {"add channels exceed", AddHost("Add", strV4), 659, 51302, "ter:ResourceProblem", "Host channel number exceed"},
        {"add hosts exceed", AddHost("Add", strV4), 659, 51303, "ter:ResourceProblem", "Host number exceed"},
        {"add other failure", AddHost("Add", strV4), 659, 50101, "ter:Action", nullptr},
        {"remove", "RemoveHostFromBackupServer><tpl:HostId>4</tpl:HostId></tpl:RemoveHostFromBackupServer>", 659, 51302,
         "ter:Action", nullptr},
        {"channels", "ChangeHostChlInfo><tpl:HostChlInfo><tplt:HostId>4</tplt:HostId></tpl:HostChlInfo>"
                     "</tpl:ChangeHostChlInfo>", 660, 51303, "ter:Action", nullptr},
        {"storage", "SendHostStorageStatus><tpl:StorageStatus><tplt:HostId>4</tplt:HostId><tplt:Status>normal"
                    "</tplt:Status></tpl:StorageStatus></tpl:SendHostStorageStatus>", 663, 51302, "ter:Action", nullptr},
        {"progress", "UpdateMoveBackProgress><tpl:HostId>4</tpl:HostId><tpl:Progress>42.9</tpl:Progress><tpl:State>"
                     "normal</tpl:State></tpl:UpdateMoveBackProgress>", 661, 51302, "ter:Action", nullptr},
        {"complete", "MoveBackComplete><tpl:HostId>4</tpl:HostId><tpl:FirstValue>3</tpl:FirstValue><tpl:SecondValue>"
                     "7</tpl:SecondValue></tpl:MoveBackComplete>", 662, 51302, "ter:Action", nullptr},
    };
    FakeModule &stHa = AddModule("HA", FakeModule::Mode::Echo);
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        // In Echo mode "HA" sends the request back as a success; in Fail mode it answers with the
        // status of the case.
        stHa.SetMode(c.u16Status == 0 ? FakeModule::Mode::Echo : FakeModule::Mode::Fail);
        stHa.SetFailStatus(c.u16Status);
        const size_t ulBefore = stHa.CountCmd(c.u16Cmd);
        const std::string strRsp = Plus(c.strBody);
        // The request must reach "HA" exactly once, also in the failing cases. This shows that the
        // fault comes from its answer and not from an earlier check of the message.
        EXPECT_EQ(ulBefore + 1, stHa.CountCmd(c.u16Cmd));
        if (c.pszFault == nullptr) {
            EXPECT_EQ(std::string::npos, strRsp.find("Fault")) << strRsp;
        } else {
            EXPECT_NE(std::string::npos, strRsp.find(c.pszFault)) << strRsp;
            if (c.pszText != nullptr) {
                EXPECT_NE(std::string::npos, strRsp.find(c.pszText)) << strRsp;
            }
        }
    }
}

/* The recorder's own client of the hot-standby link, as a host uses it
 * towards a backup server, served by this recorder in backup work mode:
 * every call succeeds and reaches "HA" as its command. */
TEST_F(OnsBackupServer, TheRecordersOwnHostClientIsServedByItself)
{
    FakeModule &stHa = AddModule("HA", FakeModule::Mode::Echo);
    OAG_HA_SERVER_S stHaRec{};
    stHaRec.stLock = PTHREAD_RWLOCK_INITIALIZER;
    // The address points back to this process's own ONVIF port, so both the client and the server
    // side of the link run in this test.
    snprintf(stHaRec.szExtServiceUrl, sizeof(stHaRec.szExtServiceUrl), "http://127.0.0.1:%u/onvif/ext_service",
             static_cast<unsigned>(m_u16Onvif));
    snprintf(stHaRec.szUserName, sizeof(stHaRec.szUserName), "%s", USER_NAME_BACKUP);
    snprintf(stHaRec.szPassword, sizeof(stHaRec.szPassword), "unused");
    stHaRec.u32HAId = 5;
    stHaRec.u32HostId = 9;
    stHaRec.u32HostValue = 16;
    stHaRec.u16HostVmpPort = 6036;
    stHaRec.u16HostOnvifPort = 8080;
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.10", &stHaRec.stHostAddr));
    BP_ADDR_S stNew{};
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.20", &stNew));
    uint32_t u32HostId = 9;
    // The calls below do not retry on behalf of the test, so the server must be accepting
    // connections before the first one.
    ASSERT_TRUE(Listening());
    // The order is part of the test: the calls share one record, the link is set up first and
    // taken down last, and the changes to address and ports in between build on each other.
    struct {
        const char *pszCall;
        std::function<uint32_t()> fnCall;
        uint16_t u16Cmd;
    } const astCalls[] = {
        {"connect", [&] { return OAG_Onvif_Plus_ConnectHAServer(&stHaRec); }, 659},
        {"address", [&] { return OAG_Onvif_Plus_ModHAHostIP(&stHaRec, &stNew); }, 659},
        {"vmp port", [&] { return OAG_Onvif_Plus_ModHAHostVMPPort(&stHaRec, 7000); }, 659},
        {"onvif port", [&] { return OAG_Onvif_Plus_ModHAHostONVIFPort(&stHaRec, 8090); }, 659},
        {"channels", [&] { return OAG_Onvif_Plus_ChangeHostChlInfo(&stHaRec, &u32HostId); }, 660},
        {"progress", [&] { return OAG_Onvif_Plus_UpdatePlayRate(&stHaRec, 9, 42, 2); }, 661},
        {"move back", [&] { return OAG_Onvif_Plus_MoveBackComplete(&stHaRec, 9, 3, 0); }, 662},
        {"storage", [&] { return OAG_Onvif_Plus_SendHostStorageStatus(&stHaRec, 9, 2); }, 663},
        {"disconnect", [&] { return OAG_Onvif_Plus_DisConnectHAServer(&stHaRec); }, 659},
    };
    for (const auto &c : astCalls) {
        SCOPED_TRACE(c.pszCall);
        const size_t ulBefore = stHa.CountCmd(c.u16Cmd);
        EXPECT_EQ(0u, c.fnCall());
        EXPECT_EQ(ulBefore + 1, stHa.CountCmd(c.u16Cmd));
        // For this call the content is checked too: "HA" must be told the new address ending in
        // 20, not the one ending in 10 that the record was filled with.
        if (strcmp(c.pszCall, "address") == 0) {
            VMP_HA_HOST_ADDR_S stAddr{};
            Ie(stHa, 659, &stAddr, VMP_IE_HA_HOST_ADDR);
            char szAddr[32] = {};
            EXPECT_NE(nullptr, inet_ntop(AF_INET, stAddr.stHostAddr.au8Addr, szAddr, sizeof(szAddr)));
            EXPECT_STREQ("192.0.2.20", szAddr);
        }
    }
    EXPECT_EQ(9u, stHaRec.u32HostId); /* "HA" (echoing) kept the host's number */
    // The record started with 6036; the successful "vmp port" call has written the new port back
    // into it.
    EXPECT_EQ(7000, stHaRec.u16HostVmpPort);
}

TEST_F(OnsBackupServer, RequestsCarryWhatTheHostSaid)
{
    FakeModule &stHa = AddModule("HA", FakeModule::Mode::Echo);
    /* Add without a host number: 0 goes out, the echoed number comes back. */
    const std::string strAdd =
        Plus(AddHost("Add", "<tt:Type>IPv4</tt:Type><tt:IPv4Address>192.0.2.9</tt:IPv4Address>", false));
    // The fake module echoes what it was sent, so a 0 in the answer proves that a missing host
    // number went out as 0.
    EXPECT_EQ("0", First(strAdd, "<tpl:HostId>([0-9]+)<")) << strAdd;
    VMP_HA_HOST_ADDR_S stAddr{};
    Ie(stHa, VMP_MSG_HA_LINK_CTRL, &stAddr, VMP_IE_HA_HOST_ADDR);
    EXPECT_EQ(BP_ADDR_FAMILY_IPV4, stAddr.stHostAddr.u16Family);
    EXPECT_EQ(192, stAddr.stHostAddr.au8Addr[0]);
    EXPECT_EQ(9, stAddr.stHostAddr.au8Addr[3]);
    EXPECT_EQ(6036, stAddr.u16VmpPort);
    EXPECT_EQ(8080, stAddr.u16OnvifPort);
    // HostValue from the request travels in this field.
    EXPECT_EQ(16u, stAddr.u32Extra);
    VMP_HA_SERV_ID_S stServ{};
    Ie(stHa, VMP_MSG_HA_LINK_CTRL, &stServ, VMP_IE_HA_SERV_ID);
    EXPECT_EQ(2u, stServ.u32ServId);
    /* Progress 42.9 goes as 42. */
    Plus("UpdateMoveBackProgress><tpl:HostId>4</tpl:HostId><tpl:Progress>42.9</tpl:Progress><tpl:State>start"
         "</tpl:State></tpl:UpdateMoveBackProgress>");
    VMP_HA_PLAY_RATE_S stRate{};
    Ie(stHa, VMP_MSG_HA_VIDEO_PLAY_RATE, &stRate, VMP_IE_HA_PLAY_RATE);
    // The fraction is cut off, not rounded; 42.9 would otherwise have become 43.
    EXPECT_EQ(42u, stRate.u32Progress);
    EXPECT_EQ(1, stRate.u8State);
    /* Refused before anything is sent. */
    struct Case {
        const char *pszName;
        std::string strBody;
        uint16_t u16Cmd;
    };
    // Each request differs from an accepted one in a single point. The status texts are matched
    // with their letter case, so "Normal" is refused where "normal" passes.
    const Case astCases[] = {
        {"IPv6 host", AddHost("Add", "<tt:Type>IPv6</tt:Type><tt:IPv6Address>2001:db8::9</tt:IPv6Address>"), 659},
        {"unknown operation", AddHost("Move", "<tt:Type>IPv4</tt:Type><tt:IPv4Address>192.0.2.9</tt:IPv4Address>"), 659},
        {"capital Normal", "SendHostStorageStatus><tpl:StorageStatus><tplt:HostId>4</tplt:HostId><tplt:Status>Normal"
                           "</tplt:Status></tpl:StorageStatus></tpl:SendHostStorageStatus>", 663},
        {"unknown state", "UpdateMoveBackProgress><tpl:HostId>4</tpl:HostId><tpl:Progress>1</tpl:Progress><tpl:State>"
                          "done</tpl:State></tpl:UpdateMoveBackProgress>", 661},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const size_t ulBefore = stHa.CountCmd(c.u16Cmd);
        const std::string strRsp = Plus(c.strBody);
        EXPECT_NE(std::string::npos, strRsp.find("ter:Action")) << strRsp;
        // An unchanged count separates these refusals from the faults in the previous tests, which
        // were raised after "HA" had answered.
        EXPECT_EQ(ulBefore, stHa.CountCmd(c.u16Cmd));
    }
}

/* ---- The recorder as a backup server's host ------------------------------------------- */

class OnsBackupHost : public OnsBackupServer {
protected:
    // Takes back the backup work mode set by the parent class while keeping its helpers, so these
    // tests see the recorder in its default mode.
    void BeforeStart() override {}
    // Builds one disk element in the layout that Ie() reads: type, length of the content, content.
    // The slot number serves as channel and as part of the name, so each disk can be recognised in
    // the answer.
    static std::vector<uint8_t> DiskIe(uint8_t u8Slot, uint32_t u32Cap, uint32_t u32Free, uint8_t u8Status)
    {
        VMP_DISK_INFO_S stDisk{};
        stDisk.stResCode.u8PortID = 1;
        stDisk.stResCode.u8ChlID = u8Slot;
        stDisk.u32Capacity = u32Cap;
        stDisk.u32Free = u32Free;
        snprintf(stDisk.szName, sizeof(stDisk.szName), "disk%u", static_cast<unsigned>(u8Slot));
        stDisk.u8Status = u8Status;
        std::vector<uint8_t> vec(4 + sizeof(stDisk));
        const uint16_t u16Type = 565;
        const uint16_t u16Len = sizeof(stDisk);
        memcpy(vec.data(), &u16Type, 2);
        memcpy(vec.data() + 2, &u16Len, 2);
        memcpy(vec.data() + 4, &stDisk, sizeof(stDisk));
        return vec;
    }
};

TEST_F(OnsBackupHost, DisksAnswerTheirStatusTexts)
{
    FakeModule &stStor = AddModule("stor", FakeModule::Mode::Echo);
    std::vector<uint8_t> vecBody;
    // One status for each expected text: 3 is reported as "Run", 6 as "Butt", and 9 as "Unknown".
    const uint8_t au8Status[] = {3, 6, 9};
    for (uint8_t i = 0; i < 3; i++) {
        const std::vector<uint8_t> vec = DiskIe(static_cast<uint8_t>(i + 1), 1000, 250, au8Status[i]);
        vecBody.insert(vecBody.end(), vec.begin(), vec.end());
    }
    // The three elements stand one behind the other in a single answer, and the disks must be
    // listed in that same order.
    stStor.SetCmdAnswer(1400, vecBody);
    const std::string strRsp = Plus("GetDisksInfo></tpl:GetDisksInfo>");
    EXPECT_EQ((std::vector<std::string>{"Run", "Butt", "Unknown"}), All(strRsp, "<tplt:Status>([^<]*)<")) << strRsp;
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), All(strRsp, "<tplt:SlotID>([^<]*)<"));
    // Used space is derived, not sent: capacity 1000 minus free 250.
    EXPECT_EQ("750", First(strRsp, "<tplt:UsedSpace>([^<]*)<"));
    /* "stor" failing: fault 326. */
    stStor.SetCmdAnswer(1400, {}, 50101);
    EXPECT_NE(std::string::npos, Plus("GetDisksInfo></tpl:GetDisksInfo>").find("ter:Action"));
}

TEST_F(OnsBackupHost, RecordingControlOfAnUnknownSourceSendsNothing)
{
    /* This fixture's media store holds no sources: every token is unknown. */
    FakeModule &stStor = AddModule("stor", FakeModule::Mode::Echo);
    const std::string strRsp =
        Plus("SetRecordingControl><tpl:RecordingControl><tplt:VideoSourceToken>00200</tplt:VideoSourceToken>"
             "<tplt:RecordStoreType>Manual</tplt:RecordStoreType><tplt:Start>1</tplt:Start></tpl:RecordingControl>"
             "</tpl:SetRecordingControl>");
    EXPECT_NE(std::string::npos, strRsp.find("ter:InvalidInputToken")) << strRsp;
    // The source has to be looked up before "stor" is involved; a command sent first could start a
    // recording for a request that is then refused.
    EXPECT_EQ(0u, stStor.CountCmd(300));
}

/* ---- Playback addresses and windows ----------------------------------------------------- */

TEST(OnsVodUrl, ReplayAddressGrammar)
{
    struct Case {
        const char *pszUrl;
        uint32_t u32Ret;
        uint8_t u8Chl;
        uint32_t u32Begin;
        uint32_t u32End;
        uint8_t u8Type;
        bool bSmart;
        bool bHasType;
        uint64_t u64Type;
        int s32Relation; /* -1 none */
    };
    // The track at the end gives type 1 for video, 2 for audio and 0 when none is named. A typed
    // address lacking its relation or mask fails with 102. Without a channel, without "replay", or
    // with a channel like 300 that does not fit into eight bits, the address fails with 112.
    const Case astCases[] = {
        {"rtsp://192.0.2.1:554/c2/b1000/e5000/replay/", 0, 2, 1000, 5000, 0, false, false, 0, -1},
        {"rtsp://192.0.2.1:554/c2/b1000/e5000/replay/video", 0, 2, 1000, 5000, 1, false, false, 0, -1},
        {"rtsp://192.0.2.1:554/c2/b1000/e5000/replay/audio", 0, 2, 1000, 5000, 2, false, false, 0, -1},
        {"rtsp://192.0.2.1:554/c2/b100/e200/replay/type12/or/video", 0, 2, 100, 200, 1, false, true, 12, 1},
        {"rtsp://192.0.2.1:554/c2/b100/e200/replay/type4/and/", 0, 2, 100, 200, 0, false, true, 4, 0},
        {"rtsp://192.0.2.1:554/c7/replay/smart/video", 0, 7, 0, 0, 1, true, false, 0, -1},
        /* a typed address without its relation, or without its mask */
        {"rtsp://192.0.2.1:554/c2/b100/e200/replay/type12/", 102, 0, 0, 0, 0, false, false, 0, -1},
        {"rtsp://192.0.2.1:554/c2/b100/e200/replay/type/or/", 102, 0, 0, 0, 0, false, false, 0, -1},
        /* the host name is no element: "sandbox" says neither "and" nor smart */
        {"rtsp://smart-sandbox:554/c2/b100/e200/replay/type12/or/", 0, 2, 100, 200, 0, false, true, 12, 1},
        {"rtsp://192.0.2.1:554/b100/e200/replay/", 112, 0, 0, 0, 0, false, false, 0, -1},
        {"rtsp://192.0.2.1:554/c2/b100/e200/live/", 112, 0, 0, 0, 0, false, false, 0, -1},
        {"rtsp://192.0.2.1:554/c300/replay/", 112, 0, 0, 0, 0, false, false, 0, -1},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszUrl);
        ONS_VOD_URL_S st{};
        ASSERT_EQ(c.u32Ret, ONS_VOD_ParseURL(c.pszUrl, &st));
        // After a refusal the structure's contents are not specified by this test, so they are
        // compared on success only.
        if (c.u32Ret != 0)
            continue;
        EXPECT_EQ(c.u8Chl, st.u8ChlIndex);
        EXPECT_EQ(c.u32Begin, st.u32Begin);
        EXPECT_EQ(c.u32End, st.u32End);
        EXPECT_EQ(c.u8Type, st.u8VODType);
        EXPECT_EQ(c.bSmart, st.bSmart);
        EXPECT_EQ(c.bHasType, st.bHasType);
        EXPECT_EQ(c.u64Type, st.u64RecordType);
        EXPECT_EQ(c.s32Relation >= 0, st.bHasRelation);
        if (c.s32Relation >= 0) {
            EXPECT_EQ(c.s32Relation, st.u8Relation);
        }
    }
}

/* The Range of a PLAY answer names the recorded time the media starts at:
 * npt from the address's begin (or the session's own npt 0) to the end of
 * its end's second,
 * clock when the request was a clock range or the address has no begin; a
 * time before npt 0 is npt 0. */
TEST(OnsVodUrl, PlayAnswerRangeFromTheFirstFrame)
{
    struct Case {
        const char *pszName;
        const char *pszUrl;
        // In the cases below the second value is 1 for a clock range and the third is 1 when an
        // end is given; the end itself is the fifth. The sixth, where present, is the session's
        // npt 0 in milliseconds.
        ONS_VOD_ASK_S stAsk;
        uint32_t u32Sec;
        uint32_t u32Ms;
        const char *pszRange;
    };
    const char *pszB1000 = "rtsp://192.0.2.1/c2/b1735689600/e1735689660/replay/";
    const char *pszSmart = "rtsp://192.0.2.1/c2/replay/smart/";
    // With begin 1735689600, a first frame at second 1735689608 plus 40 ms is npt 8.040. The end
    // 1735689660 is offset 60, and since the whole second counts it becomes 61. In the last case
    // npt 0 is 1735689599.700, so a frame at 1735689607.740 is again 8.040 and the end is 61.300.
    const Case astCases[] = {
        {"npt with the address's end", pszB1000, {ONS_RTSP_PLAY, 0, 1, 0, 1735689660}, 1735689608, 40,
         "npt=8.040-61"},
        {"npt, the asked end", pszB1000, {ONS_RTSP_PLAY, 0, 1, 0, 1735689630}, 1735689600, 0, "npt=0.000-31"},
        {"npt without end", pszB1000, {ONS_RTSP_PLAY, 0, 0, 0, 0}, 1735689621, 999, "npt=21.999-"},
        {"key frame before the begin", pszB1000, {ONS_RTSP_PLAY, 0, 1, 0, 1735689660}, 1735689599, 700,
         "npt=0.000-61"},
        {"clock asked", pszB1000, {ONS_RTSP_PLAY, 1, 1, 0, 1735689630}, 1735689608, 5,
         "clock=20250101T000008.005Z-20250101T000031Z"},
        {"clock without end", pszB1000, {ONS_RTSP_PLAY, 1, 0, 0, 0}, 1735689608, 5, "clock=20250101T000008.005Z-"},
        {"no begin: clock", pszSmart, {ONS_RTSP_PLAY, 0, 0, 0, 0}, 1735689608, 5, "clock=20250101T000008.005Z-"},
        /* a session whose npt 0 is the key frame 300 ms before the begin */
        {"npt from the session's npt 0", pszB1000, {ONS_RTSP_PLAY, 0, 1, 0, 1735689660, 1735689599700ull}, 1735689607,
         740, "npt=8.040-61.300"},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        ONS_VOD_URL_S stUrl{};
        ASSERT_EQ(0u, ONS_VOD_ParseURL(c.pszUrl, &stUrl));
        char szRange[ONS_RTSP_RANGE_LEN];
        ONS_VOD_RangeText(stUrl, c.stAsk, c.u32Sec, c.u32Ms, szRange, sizeof(szRange));
        EXPECT_STREQ(c.pszRange, szRange);
    }
}

TEST(OnsVodUrl, PlayWindowOnBeginAndEnd)
{
    struct Case {
        const char *pszName;
        const char *pszUrl;
        uint32_t u32RangeType;
        uint32_t u32From; /* npt offsets or clock times */
        uint32_t u32To;
        uint32_t u32Ret;
        uint32_t u32Start;
        uint32_t u32End;
        bool bEnd;
    };
    const char *pszB1000 = "rtsp://192.0.2.1/c2/b1000/e5000/replay/";
    const char *pszSmart = "rtsp://192.0.2.1/c2/replay/smart/";
    // npt values are offsets from the address's begin, so 30 gives 1030, and an end of 9000 is cut
    // to 5000. Starting exactly at the end is allowed, beyond it is 102. The offset 0xFFFFFFF0
    // plus 1000 would wrap to 984 in 32 bits and look valid, so it must be refused. Clock values
    // are taken as they are, and 0xFFFFFFFF stands for a start that is not given.
    const Case astCases[] = {
        {"npt=30-", pszB1000, 0, 30, 0, 0, 1030, 5000, true},
        {"npt=30-60", pszB1000, 0, 30, 60, 0, 1030, 1060, true},
        {"npt=30-9000 ends at the address's end", pszB1000, 0, 30, 9000, 0, 1030, 5000, true},
        {"npt=4000- starts at the end", pszB1000, 0, 4000, 0, 0, 5000, 5000, true},
        {"npt=6000- beyond the end", pszB1000, 0, 6000, 0, 102, 0, 0, false},
        {"npt offset past 2^32", pszB1000, 0, 0xFFFFFFF0u, 0, 102, 0, 0, false},
        {"smart npt=0-", pszSmart, 0, 0, 0, 0, 0, 0, true},
        {"smart npt=1-", pszSmart, 0, 1, 0, 102, 0, 0, false},
        {"clock range", pszB1000, 1, 1200, 1300, 0, 1200, 1300, true},
        {"clock without end", pszB1000, 1, 1200, 0, 0, 1200, 0, false},
        {"clock from now", pszSmart, 1, 0, 0, 0, 0xFFFFFFFFu, 0, false},
        {"other range kind", pszB1000, 2, 0, 0, 101, 0, 0, false},
        {"no Range: from where the task stands", pszB1000, UINT32_MAX, 0, 0, 0, 0xFFFFFFFFu, 0, false},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        ONS_VOD_URL_S stUrl{};
        ASSERT_EQ(0u, ONS_VOD_ParseURL(c.pszUrl, &stUrl));
        // Only the pair of fields belonging to the range kind is filled and the other stays 0.
        // UINT32_MAX in the table is no kind of its own: it means that the request had no Range at
        // all.
        ONS_RTSP_INFO_S stInfo{};
        stInfo.u32RangeGiven = c.u32RangeType != UINT32_MAX ? 1 : 0;
        stInfo.u32RangeType = c.u32RangeType != UINT32_MAX ? c.u32RangeType : 0;
        (c.u32RangeType == 0 ? stInfo.u32NptBegin : stInfo.u32ClockBegin) = c.u32From;
        (c.u32RangeType == 0 ? stInfo.u32NptEnd : stInfo.u32ClockEnd) = c.u32To;
        uint32_t u32Start = 0;
        uint32_t u32End = 0;
        bool bEnd = false;
        ASSERT_EQ(c.u32Ret, ONS_VOD_PlayWindow(stUrl, stInfo, &u32Start, &u32End, &bEnd));
        if (c.u32Ret != 0)
            continue;
        EXPECT_EQ(c.u32Start, u32Start);
        EXPECT_EQ(c.bEnd, bEnd);
        // Without an end the value of u32End has no meaning, so it is compared only when the
        // window reports one.
        if (c.bEnd) {
            EXPECT_EQ(c.u32End, u32End);
        }
    }
}

} // namespace
