/*
 * PTZ settings of a channel (708, 709): local channels keep their serial
 * port and its line settings, IP channels only protocol and address; the
 * camera's PTZ capabilities (11010) need the channel's video parameters;
 * fisheye requests (756-758) without any provider in this build; the
 * camera basic information (10105) and channel events reaching test
 * providers.
 */
#include <mutex>

#include "src/conf/conf_fisheye.h"
#include "src/conf/conf_ptz.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/conf/conf_env.h"

namespace {

// Fixture for 708 and 709. Set writes a channel's PTZ record through a request and Query reads it
// back the same way, so the tests see what a client sees.
class ConfPtz : public ConfEnv {
protected:
    struct PTZ_ANSWER_S {
        // 0xFFFF until Query has copied the status of the response, so it cannot pass for the
        // success value 0.
        uint32_t u32Status = 0xFFFF;
        VMP_CHL_HEADER_S stHeader{};
        VMP_PTZ_CFG_S stPtz{};
        VMP_SERIAL_CFG_S stSerial{};
    };
    PTZ_ANSWER_S Query(const VMP_RES_CODE_S &stCode)
    {
        const VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_PTZ).Ie(VMP_IE_RES_CODE, stCode));
        PTZ_ANSWER_S st;
        st.u32Status = stRsp.stHead.u16Status;
        // The channel header must come with status 0 and must be missing otherwise. The other two
        // elements are optional here, so their structs may stay zero.
        EXPECT_EQ(stRsp.IeAs(VMP_IE_CHL_HEADER, &st.stHeader), st.u32Status == 0);
        (void)stRsp.IeAs(VMP_IE_PTZ_CFG, &st.stPtz);
        (void)stRsp.IeAs(VMP_IE_SERIAL_CFG, &st.stSerial);
        return st;
    }
    // u8Port travels as the channel ID of a resource code of type 9, the same type that the query
    // returns for the serial port. The IP channel below passes 0.
    uint32_t Set(const VMP_RES_CODE_S &stCode, uint8_t u8Enable, uint8_t u8Addr, uint8_t u8Proto, uint8_t u8Port)
    {
        const VMP_PTZ_CFG_S stIe{u8Enable, u8Addr, u8Proto, 0, VMP_RES_CODE_S{16, 0, 0, 0, 9, 0, 0, u8Port}};
        return Status(Req(VMP_MSG_SET_PTZ).Ie(VMP_IE_RES_CODE, stCode).Ie(VMP_IE_PTZ_CFG, stIe));
    }
};

TEST_F(ConfPtz, LocalAndIpChannels)
{
    SYS_BoardSet("rs485_ports", "2");
    SYS_BoardSet("rs485_port_id", "2");
    const VMP_RES_CODE_S stLocal{16, 0, 1, 0, 1, 0, 0, 1};
    const VMP_RES_CODE_S stIp{17, 0, 1, 0, 1, 0, 0, 3};
    CFG_CHL_NAME_S stName{stIp, "gate"};
    ASSERT_EQ(0u, Cfg_Set(CFG_CHL_NAME_CMD, &stName));
    // Stored before the local channel is put on port 3: the query then has to fetch 9600 and 8
    // from the port's own record, since Set sends no line settings.
    CFG_SERIAL_S stPort3{3, 9600, {8, 1, 0, 0}};
    ASSERT_EQ(0u, Cfg_Set(CFG_SERIAL_CMD, &stPort3));

    /* Never configured: zeros, answered. */
    PTZ_ANSWER_S st = Query(stLocal);
    ASSERT_EQ(st.u32Status, 0u);
    EXPECT_EQ(st.stPtz.u8Enable, 0);

    ASSERT_EQ(Set(stLocal, 1, 5, 7, 3), 0u);
    st = Query(stLocal);
    ASSERT_EQ(st.u32Status, 0u);
    EXPECT_EQ(st.stPtz.u8Enable, 1);
    EXPECT_EQ(st.stPtz.u8PtzAddr, 5);
    EXPECT_EQ(st.stPtz.u8Protocol, 7);
    EXPECT_EQ(st.stPtz.stSerialCode.u8ChlID, 3);
    EXPECT_EQ(st.stSerial.stResCode.u8ResType, 9);
    EXPECT_EQ(st.stSerial.u32LineCfg, 9600u);
    EXPECT_EQ(st.stSerial.au8LineCfg[0], 8);
    EXPECT_EQ(CONF_GetChlPtzValue(&stLocal), 1u) << "the per-channel value follows the set";

    /* The port kind: 3 within the RS-485 ports (2 and 3 here), else 4. */
    struct KIND_S {
        const char *pszPorts;
        uint8_t u8Port;
        uint8_t u8Kind;
    };
    // The range is worked out from the count and the first ID: 2 ports from 2 cover 2 and 3, so 1
    // lies below and 4 above it. With a count of 0 the range is empty, and the kind of port 3
    // turns from 3 into 4.
    const KIND_S astKinds[] = {{"2", 1, 4}, {"2", 2, 3}, {"2", 3, 3}, {"2", 4, 4}, {"0", 3, 4}};
    for (const KIND_S &k : astKinds) {
        SCOPED_TRACE(std::to_string(k.u8Port) + " of " + k.pszPorts);
        SYS_BoardSet("rs485_ports", k.pszPorts);
        ASSERT_EQ(Set(stLocal, 1, 5, 7, k.u8Port), 0u);
        EXPECT_EQ(Query(stLocal).stSerial.u8PortKind, k.u8Kind);
    }

    /* An IP channel: its name, port 0, zero settings; a set keeps its
     * enable byte. */
    st = Query(stIp);
    ASSERT_EQ(st.u32Status, 0u);
    EXPECT_STREQ(st.stHeader.szName, "gate");
    EXPECT_EQ(st.stPtz.stSerialCode.u8ChlID, 0);
    EXPECT_EQ(st.stSerial.u32LineCfg, 0u);
    // Enable is sent as 1 here and must still read 0 from the record, while address 9 and protocol
    // 2 are taken over.
    ASSERT_EQ(Set(stIp, 1, 9, 2, 0), 0u);
    CFG_PTZ_S stRec{stIp, 0, 0, 0, 0};
    ASSERT_EQ(0u, Cfg_Get(CFG_PTZ_CMD, &stRec));
    EXPECT_EQ(stRec.u8Enable, 0) << "IP channels are not driven over a serial port";
    EXPECT_EQ(stRec.u8PtzAddr, 9);
    EXPECT_EQ(stRec.u8Protocol, 2);

    /* Requests that end early. */
    EXPECT_EQ(Status(Req(VMP_MSG_SET_PTZ).Ie(VMP_IE_RES_CODE, stLocal)), 102u);
    EXPECT_EQ(Status(Req(VMP_MSG_QUERY_PTZ)), 102u);
}

TEST_F(ConfPtz, CameraCapabilitiesNeedTheChannelsVideoParameters)
{
    // No basic information was reported for this camera in this test, so there is no record to
    // hold the capabilities: conf answers 108 with type 3, a failure.
    const size_t ulBefore = m_pOag->Count();
    SendAs(*m_pOag, VmpRequest(VMP_MSG_PUT_ONS_PTZ_OPTION_INNER, 900)
                        .Ie(VMP_IE_RES_CODE, VMP_RES_CODE_S{17, 0, 4, 0, 1, 0, 0, 6})
                        .Ie(VMP_IE_PTZ_INFO, VMP_PTZ_INFO_S{}));
    ASSERT_TRUE(m_pOag->WaitCount(ulBefore + 1));
    EXPECT_EQ(m_pOag->Head(ulBefore).u16Status, 108u);
    EXPECT_EQ(m_pOag->Head(ulBefore).u8Type, 3);
}

} // namespace

namespace {

/* No fisheye provider in this build: empty answers, a set refused at once. */
TEST_F(ConfPtz, FisheyeWithoutProviders)
{
    const VMP_RES_CODE_S stIp{17, 0, 1, 0, 1, 0, 0, 3};
    const VmpFrame stOne = Call(Req(VMP_MSG_QRY_FISHEYE_INFO).Ie(VMP_IE_RES_CODE, stIp));
    ASSERT_EQ(stOne.stHead.u16Status, 0u);
    VMP_FISHEYE_INFO_S stInfo{};
    // Set to 99 first, so the 0 expected below can come only from the answer.
    stInfo.u32FisheyeKind = 99;
    ASSERT_TRUE(stOne.IeAs(VMP_IE_FISHEYE_INFO, &stInfo));
    EXPECT_EQ(stInfo.u32FisheyeKind, 0u);
    EXPECT_EQ(stInfo.u32Value2, 0u);

    const VmpFrame stList = Call(Req(VMP_MSG_QRY_FISHEYE_LIST));
    EXPECT_EQ(stList.stHead.u16Status, 0u);
    EXPECT_EQ(stList.FindIe(VMP_IE_FISHEYE_INFO), nullptr);

    for (uint32_t u32Kind : {2u, 3u, 7u}) {
        VMP_FISHEYE_INFO_S stSet{};
        stSet.u32FisheyeKind = u32Kind;
        EXPECT_EQ(Status(Req(VMP_MSG_SET_FISHEYE_INFO).Ie(VMP_IE_RES_CODE, stIp).Ie(VMP_IE_FISHEYE_INFO, stSet)), 113u)
            << u32Kind;
    }
}

} // namespace

namespace {

/* Two providers that record what conf hands them; proc runs in conf's
 * dispatcher, the test reads after conf answered. */
struct FISHEYE_CALL_S {
    size_t ulSlot;
    uint32_t u32Kind;
    VMP_RES_CODE_S stCode;
    CONF_FISHEYE_ITEM_S stItem; /* slot 0, kind 0 */
};
// Conf's dispatcher adds calls while the test thread copies them, so both sides take this lock.
std::mutex g_mtxFish;
std::vector<FISHEYE_CALL_S> g_vecFish;
uint32_t g_u32FishInits = 0;

// One body gives two functions with addresses of their own, and the slot compiled into each tells
// the records apart. The record is built before the lock is taken, which is held just for the
// append.
template <size_t Slot>
uint32_t FishProc(uint32_t u32Kind, void *pvData, void *)
{
    FISHEYE_CALL_S st{Slot, u32Kind, {}, {}};
    // What pvData points to depends on slot and kind. The first provider gets a whole item for
    // kind 0, with the code inside it; kind 0 of the second and kind 1 of both bring a bare code.
    // For other kinds pvData is not read.
    if (Slot == 0 && u32Kind == 0) {
        memcpy(&st.stItem, pvData, sizeof(st.stItem));
        st.stCode = st.stItem.stResCode;
    } else if (u32Kind <= 1) {
        memcpy(&st.stCode, pvData, sizeof(st.stCode));
    }
    std::lock_guard<std::mutex> lk(g_mtxFish);
    g_vecFish.push_back(st);
    return BP_OK;
}
uint32_t FishInit()
{
    std::lock_guard<std::mutex> lk(g_mtxFish);
    g_u32FishInits++;
    return BP_OK;
}
const CONF_FISHEYE_PROVIDER_S s_stFirst = {FishInit, nullptr, nullptr, FishProc<0>};
const CONF_FISHEYE_PROVIDER_S s_stSecond = {FishInit, nullptr, nullptr, FishProc<1>};

// Puts the two recording providers into conf's table for each test. Report builds a camera's basic
// information, Put sends it and waits for the answer, and Calls shows what the providers were
// given up to then.
class ConfBasicInfo : public ConfPtz {
protected:
    void SetUp() override
    {
        g_vecFish.clear();
        g_u32FishInits = 0;
        // Filled before the base SetUp, because conf calls the providers' init while it starts;
        // later entries would miss it.
        gapstConfFisheye[0] = &s_stFirst;
        gapstConfFisheye[1] = &s_stSecond;
        ConfPtz::SetUp();
    }
    void TearDown() override
    {
        // Conf is taken down first, so it no longer uses the entries when they are cleared.
        // Without the clearing, a test that expects no provider would find these.
        ConfPtz::TearDown();
        gapstConfFisheye[0] = nullptr;
        gapstConfFisheye[1] = nullptr;
    }
    std::vector<FISHEYE_CALL_S> Calls()
    {
        // Returns a copy made under the lock, so the caller can compare it while conf goes on
        // calling.
        std::lock_guard<std::mutex> lk(g_mtxFish);
        return g_vecFish;
    }
    static VmpRequest Report(uint32_t u32Seq, const VMP_RES_CODE_S &stCode, uint8_t u8Kind, uint32_t u32Mode,
                             bool bBase = true)
    {
        VMP_IPC_BASE_INFO_S stBase{};
        stBase.u8ProtoKind = u8Kind;
        VMP_VIDEO_INFO_V2_S stMain{};
        // Just the second pair of size fields is filled; the 1920 found later in the stream record
        // can come from nowhere else in the report.
        stMain.u16Width2 = 1920;
        stMain.u16Height2 = 1080;
        VMP_FISHEYE_INFO_S stFish{};
        stFish.u32Value1 = 11;
        stFish.u32Value2 = 22;
        stFish.u32Value3 = 33;
        // Differs from the kinds the first provider is tested with (1 and 3), so a provider item
        // showing 2 would reveal that the value was taken from here.
        stFish.u32FisheyeKind = 2;
        VMP_IPC_DEV_INFO_S stDev{};
        stDev.u32FisheyeMode = u32Mode;
        VmpRequest stReq(VMP_MSG_PUT_IPC_BASE_INFO_INNER, u32Seq);
        stReq.Ie(VMP_IE_RES_CODE, stCode);
        if (bBase)
            stReq.Ie(VMP_IE_IPC_BASE_INFO, stBase);
        return stReq.Ie(VMP_IE_IPC_STREAM_INFO, stMain)
            .Ie(VMP_IE_IPC_EXTRA_INFO, stFish)
            .Ie(VMP_IE_IPC_DEV_INFO, stDev)
            .Ie(VMP_IE_IPC_STREAM_EXT, VMP_VIDEO_EXTEND_STREAM_S{});
    }
    /* Sends the report and waits for conf's answer to it. */
    BP_MSG_HEAD_S Put(const VmpRequest &stReq)
    {
        const size_t ulBefore = m_pOag->Count();
        SendAs(*m_pOag, stReq);
        EXPECT_TRUE(m_pOag->WaitCount(ulBefore + 1));
        return m_pOag->Count() > ulBefore ? m_pOag->Head(ulBefore) : BP_MSG_HEAD_S{};
    }
};

/* The camera's basic information: stored stream record, its kind in the
 * channel value table, and the providers told by fisheye mode and kind. */
TEST_F(ConfBasicInfo, ReportReachesTheProvidersByModeAndKind)
{
    EXPECT_EQ(g_u32FishInits, 2u) << "both providers started with conf";
    struct CASE_S {
        const char *pszCase;
        uint8_t u8Chl;
        uint8_t u8Kind;   /* byte 118 */
        uint32_t u32Mode; /* IE 850 first word */
        bool bFirst;
        bool bSecond;
    };
    // Mode and kind decide separately: modes 1 and 11 reach the first provider while 0 and 12 do
    // not, and kind 3 reaches the second while 1 and 2 do not. Channel 3 appears twice, so its
    // later report must replace kind 1 by 3.
    const CASE_S astCases[] = {
        {"fisheye mode 1, plain kind", 3, 1, 1, true, false},
        {"mode 11 and kind 3", 4, 3, 11, true, true},
        {"no fisheye mode, kind 3", 3, 3, 0, false, true},
        {"mode 12 is none", 4, 2, 12, false, false},
    };
    uint32_t u32Seq = 900;
    for (const CASE_S &c : astCases) {
        const VMP_RES_CODE_S stCode{17, 0, static_cast<uint8_t>(c.u8Chl - 2), 0, 1, 0, 0, c.u8Chl};
        const size_t ulCalls = Calls().size();
        const BP_MSG_HEAD_S stAns = Put(Report(++u32Seq, stCode, c.u8Kind, c.u32Mode));
        EXPECT_EQ(stAns.u32SeqNum, u32Seq) << c.pszCase;
        EXPECT_EQ(stAns.u8Type, BP_MSG_TYPE_RSP_OK) << c.pszCase;
        EXPECT_EQ(stAns.u16Status, 0u) << c.pszCase;

        const std::vector<FISHEYE_CALL_S> vecAll = Calls();
        const std::vector<FISHEYE_CALL_S> vecNew(vecAll.begin() + static_cast<long>(ulCalls), vecAll.end());
        const size_t ulWant = (c.bFirst ? 1 : 0) + (c.bSecond ? 1 : 0);
        ASSERT_EQ(vecNew.size(), ulWant) << c.pszCase;
        if (c.bFirst) {
            const FISHEYE_CALL_S &st = vecNew[0];
            EXPECT_EQ(st.ulSlot, 0u) << c.pszCase;
            EXPECT_EQ(st.u32Kind, 0u) << c.pszCase;
            EXPECT_EQ(memcmp(&st.stCode, &stCode, sizeof(stCode)), 0) << c.pszCase;
            EXPECT_EQ(st.stItem.au32Value[0], 11u) << c.pszCase;
            EXPECT_EQ(st.stItem.au32Value[1], 22u) << c.pszCase;
            EXPECT_EQ(st.stItem.au32Value[2], 33u) << c.pszCase;
            EXPECT_EQ(st.stItem.u32Kind, c.u8Kind) << "the camera's kind, not IE 849's: " << c.pszCase;
        }
        if (c.bSecond) {
            // With both providers called, the first comes first; back() therefore finds the second
            // one, also when it is alone.
            const FISHEYE_CALL_S &st = vecNew.back();
            EXPECT_EQ(st.ulSlot, 1u) << c.pszCase;
            EXPECT_EQ(st.u32Kind, 0u) << c.pszCase;
            EXPECT_EQ(memcmp(&st.stCode, &stCode, sizeof(stCode)), 0) << c.pszCase;
        }
        uint32_t u32Value = 0;
        const CONF_VIDEO_PARAM_CB_S *pstVp = nullptr;
        uint16_t u16Width = 0;
        // The record belongs to conf, so it is looked up and its width read inside conf's job.
        // Outside it the pointer is just compared with null.
        InConf([&] {
            u32Value = CONF_GetChlPtzValue(&stCode);
            pstVp = Conf_VP_Find(&stCode);
            u16Width = pstVp != nullptr ? pstVp->u16Width : 0;
        });
        EXPECT_EQ(u32Value, c.u8Kind) << c.pszCase;
        EXPECT_NE(pstVp, nullptr) << c.pszCase;
        EXPECT_EQ(u16Width, 1920) << "the stream record is rebuilt: " << c.pszCase;
    }
}

/* A report that cannot be decoded changes nothing and is not answered; the
 * next sound one is. */
TEST_F(ConfBasicInfo, UndecodableReportIsDropped)
{
    const VMP_RES_CODE_S stCode{17, 0, 1, 0, 1, 0, 0, 3};
    const size_t ulBefore = m_pOag->Count();
    // Sent without Put, which would wait for an answer that must not come. Kind 3 would have told
    // the second provider had the report been taken, so the empty call list at the end speaks for
    // both reports.
    SendAs(*m_pOag, Report(700, stCode, 3, 5, false));
    const BP_MSG_HEAD_S stAns = Put(Report(701, stCode, 1, 0));
    EXPECT_EQ(stAns.u32SeqNum, 701u) << "only the sound report is answered";
    EXPECT_EQ(m_pOag->Count(), ulBefore + 1);
    ASSERT_EQ(Calls().size(), 0u) << "kind 1 without a fisheye mode tells nobody";
}

/* A deleted camera leaves the first provider, an offline channel the
 * second; an online one neither. */
TEST_F(ConfBasicInfo, ChannelEventsReachTheirProvider)
{
    const VMP_RES_CODE_S stCode{17, 0, 2, 0, 1, 0, 0, 4};
    struct CASE_S {
        uint32_t u32Minor;
        int s32Slot; /* -1: none */
    };
    // Minor 64 reaches no provider, 128 the second in slot 1 and 256 the first in slot 0. Both
    // calls use kind 1, for which FishProc copies a bare code.
    const CASE_S astCases[] = {{64, -1}, {128, 1}, {256, 0}};
    for (const CASE_S &c : astCases) {
        const size_t ulCalls = Calls().size();
        ASSERT_EQ(0u, m_pWatch->RaiseEvent(1, c.u32Minor, &stCode, sizeof(stCode)));
        InConf([] {}); /* the event ran before this job */
        const std::vector<FISHEYE_CALL_S> vecAll = Calls();
        ASSERT_EQ(vecAll.size(), ulCalls + (c.s32Slot < 0 ? 0 : 1)) << c.u32Minor;
        if (c.s32Slot < 0)
            continue;
        EXPECT_EQ(vecAll.back().ulSlot, static_cast<size_t>(c.s32Slot)) << c.u32Minor;
        EXPECT_EQ(vecAll.back().u32Kind, 1u) << c.u32Minor;
        EXPECT_EQ(memcmp(&vecAll.back().stCode, &stCode, sizeof(stCode)), 0) << c.u32Minor;
    }
}

} // namespace
