/*
 * The camera manager's time, stream-mode, plug-and-play readiness, hot-
 * standby and GB/T 28181 handlers, with GB/T 28181 cameras opened through
 * the recording camera-side stand-in and test modules answering for "rm",
 * "conf" and the rest.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <vector>

#include "src/net/net_bw.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_mgr_ha.h"
#include "tests/oag_mgr2/mgr2_env.h"
#include "tests/support/sgc_camera_sim.h"
#include "tests/support/vmp_client.h"

namespace {

using namespace mgr2test;

/* A camera kind of the test: opens, and keeps the set codes it is asked. */
std::mutex g_mtxKindCodes;
std::vector<uint32_t> g_vecKindCodes;

std::vector<uint32_t> KindCodes()
{
    std::lock_guard<std::mutex> lk(g_mtxKindCodes);
    return g_vecKindCodes;
}

uint32_t KindOpen(OAG_DEV_S *, OAG_DEV_OPEN_PARAM_S *pstOpen)
{
    pstOpen->u8ChlNum = 1;
    return BP_OK;
}

uint32_t KindClose(OAG_DEV_S *) { return BP_OK; }

uint32_t KindConnected(OAG_DEV_S *) { return 1; }

template <uint32_t Code>
uint32_t KindSet(OAG_DEV_S *, int32_t, void *)
{
    std::lock_guard<std::mutex> lk(g_mtxKindCodes);
    g_vecKindCodes.push_back(Code);
    return BP_OK;
}

OAG_DEV_S *CreateKindDev()
{
    auto *pst = new (std::nothrow) OAG_DEV_S();
    if (pst == nullptr || OAG_DEV_Base_Init(pst) != BP_OK) {
        delete pst;
        return nullptr;
    }
    pst->_OpenDev = KindOpen;
    pst->_CloseDev = KindClose;
    pst->_IsConnected = KindConnected;
    pst->_ResetAlarm = KindSet<OAG_SM_CFG_RESET_ALARM>;
    pst->_SetDisconnectStore = KindSet<OAG_SM_CFG_DISCONNECT_STORE>;
    return pst;
}

class HaTest : public MgrEnv {
protected:
    void SetUp() override
    {
        MgrEnv::SetUp();
        uint8_t au8Sip[56] = {};
        au8Sip[4] = 0xBC; /* SIP port 5052 */
        au8Sip[5] = 0x13;
        au8Sip[6] = 45;   /* keep-alive interval */
        memcpy(au8Sip + 8, "34020000002000000001", 20);
        ASSERT_EQ(Cfg_Set(CFG_SIP_CMD, au8Sip), 0u);
        /* the real SIP side started with the manager; the recording stand-in
         * takes its hooks for these tests */
        m_upSim = std::make_unique<SgcCameraSim>();
    }
    void TearDown() override
    {
        for (int i = 1; i <= 16; i++) {
            char sz[16];
            snprintf(sz, sizeof(sz), "IPC%d", i);
            (void)OAG_SM_CloseDevice(sz);
        }
        m_upSim.reset();
        OAG_DEV_SetTestKind(OAG_LINEIN_PRIVATE, nullptr, nullptr);
        NETWORKBW_InputBwReset();
        SGC_Fini(); /* a port change started the SIP side */
        MgrEnv::TearDown();
    }
    /* A GB/T 28181 camera on a channel, its device object opened (logged
     * in at the stand-in), in a state. */
    OAG_DEV_LIST_S *GbCamera(uint8_t u8Mapping, uint8_t u8State)
    {
        CFG_IPC_INFO_S stInfo = {};
        stInfo.stResCode = {17, 0, u8Mapping, 0, 1, 0, 0, static_cast<uint8_t>(u8Mapping + 4)};
        stInfo.u8Protocol = OAG_LINEIN_GB28181;
        snprintf(stInfo.szResId, sizeof(stInfo.szResId), "340200000013200000%02u", u8Mapping);
        EXPECT_EQ(Cfg_Set(CFG_IPC_INFO_CMD, &stInfo), 0u);
        OAG_DEV_LIST_S *pstDev = AddCamera(u8Mapping, OAG_LINEIN_GB28181, u8State);
        if (pstDev != nullptr) {
            EXPECT_EQ(OAG_SM_OpenDevice(pstDev->szDevCode, &pstDev->stParam), 0u);
        }
        return pstDev;
    }
    /* A camera of the test kind on a channel, opened, in a state. */
    OAG_DEV_LIST_S *KindCamera(uint8_t u8Mapping, uint8_t u8State)
    {
        OAG_DEV_SetTestKind(OAG_LINEIN_PRIVATE, CreateKindDev, OAG_DEV_Base_Destroy);
        OAG_DEV_LIST_S *pstDev = AddCamera(u8Mapping, OAG_LINEIN_PRIVATE, u8State);
        if (pstDev != nullptr) {
            EXPECT_EQ(OAG_SM_OpenDevice(pstDev->szDevCode, &pstDev->stParam), 0u);
        }
        return pstDev;
    }
    /* The states "rm" was told for a channel, in order. */
    std::vector<uint32_t> Reported(uint8_t u8Mapping)
    {
        std::vector<uint32_t> vec;
        FakeModule &stRm = Mod("rm");
        for (size_t n = 0; stRm.IndexOfCmd(10104, n) != SIZE_MAX; n++) {
            const std::vector<uint8_t> vecMsg = stRm.Bytes(stRm.IndexOfCmd(10104, n));
            if (IeAs<VMP_RES_CODE_S>(vecMsg, 5).u8MappingChlIndex == u8Mapping)
                vec.push_back(IeAs<VMP_CHL_STATUS_S>(vecMsg, 5003).u32Status);
        }
        return vec;
    }
    void SetDomain(const char *pszDomain)
    {
        uint8_t au8Sip[56] = {};
        ASSERT_EQ(Cfg_Get(CFG_SIP_CMD, au8Sip), 0u);
        memset(au8Sip + 8, 0, 48);
        memcpy(au8Sip + 8, pszDomain, strlen(pszDomain));
        ASSERT_EQ(Cfg_Set(CFG_SIP_CMD, au8Sip), 0u);
    }
    uint16_t Status(const MsgPtr &p) { return p == nullptr ? 0xFFFF : (p->u8Type == 2 ? 0 : p->u16Status); }

    std::unique_ptr<SgcCameraSim> m_upSim;
};

TEST_F(HaTest, TimeAnswersTheFirstRefusingCameraAndTheSwitchTouchesNoneWhenOff)
{
    GbCamera(1, OAG_DEV_STATE_ONLINE);
    GbCamera(2, OAG_DEV_STATE_ONLINE);
    /* online in the books, but no device object: every setting refused */
    AddCamera(3, OAG_LINEIN_RTSP, OAG_DEV_STATE_ONLINE);
    AddCamera(4, OAG_LINEIN_RTSP, OAG_DEV_STATE_OFFLINE);

    struct Case {
        const char *pszName;
        uint8_t u8Flags;
        uint16_t u16Status;
    };
    /* With bit 3 the refusing camera fails the daylight rule and the time:
     * the answer names its code, not the sum of the two. */
    for (const Case &c : {Case{"time and daylight rule", 0x08, 51034}, Case{"time only", 0x00, 51034}}) {
        SCOPED_TRACE(c.pszName);
        size_t ulBefore = m_log.Count("device code:IPC3");
        VMP_OBJ_PTR<VMP_TIME_CFG_MSG_S> pstObj(VMP_CreateTimeCfgMsg(m_upPlan->Id(), nullptr, nullptr));
        ASSERT_EQ(VMP_Encode_Req(pstObj.get()), 0u);
        pstObj->stFlags.Body()->u8Flags = c.u8Flags;
        EXPECT_EQ(Status(Ask(603, pstObj.get())), c.u16Status);
        EXPECT_EQ(m_log.Count("device code:IPC3") - ulBefore, c.u8Flags != 0 ? 2u : 1u);
        EXPECT_EQ(m_log.Count("device code:IPC4"), 0u); /* offline: not asked */
    }

    struct Sync {
        uint32_t u32Flag;
        uint16_t u16Status;
        uint32_t u32Stored;
        bool bCamerasAsked;
    };
    for (const Sync &s : {Sync{1, 51034, 1, true}, Sync{2, 0, 0, false}, Sync{0, 0, 0, false}}) {
        SCOPED_TRACE(s.u32Flag);
        size_t ulBefore = m_log.Count("device code:IPC3");
        VMP_OBJ_PTR<VMP_SET_SYNC_IPC_TIME_FLAG_MSG_S> pstObj(
            VMP_CreateSetSyncIpcTimeFlagMsg(m_upPlan->Id(), nullptr, nullptr));
        ASSERT_EQ(VMP_Encode_Req(pstObj.get()), 0u);
        pstObj->stSync.Body()->u32SyncFlag = s.u32Flag;
        EXPECT_EQ(Status(Ask(649, pstObj.get())), s.u16Status);
        EXPECT_EQ(OAG_Mgr_Ctx()->u32SyncIpcTime.load(), s.u32Stored);
        EXPECT_EQ(m_log.Count("device code:IPC3") > ulBefore, s.bCamerasAsked);
    }

    /* NTP done: every online camera's clock, no answer */
    size_t ulBefore = m_log.Count("MW_SM_SetDevConfig, DevCode is : IPC3.");
    VMP_OBJ_PTR<VMP_NOTIFY_NTP_ISDONE_INNER_MSG_S> pstNtp(
        VMP_CreateNotifyNtpIsdoneInnerMsg(m_upPlan->Id(), nullptr, nullptr));
    ASSERT_EQ(VMP_Encode_Req(pstNtp.get()), 0u);
    (void)Ask(10128, pstNtp.get(), false);
    Settle();
    EXPECT_TRUE(WaitUntil([&] { return m_log.Count("MW_SM_SetDevConfig, DevCode is : IPC3.") > ulBefore; }));
    EXPECT_EQ(m_log.Count("MW_SM_SetDevConfig, DevCode is : IPC1."), 0u);
}

TEST_F(HaTest, StreamModeOfChannelsOutsideTheListIsIgnored)
{
    GbCamera(5, OAG_DEV_STATE_ONLINE);
    struct Case {
        uint8_t u8Mapping;
        uint32_t u32Mode;
        bool bStored;
        const char *pszLog;
    };
    const Case astCases[] = {
        {5, 2, true, nullptr},
        {6, 1, true, "Failed to get device channel index:[6]."}, /* stored for a later load */
        {0, 2, false, "Invalid stream mode channel index:[0]"},
        {17, 2, false, "Invalid stream mode channel index:[17]"},
        {255, 2, false, "Invalid stream mode channel index:[255]"},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.u8Mapping);
        std::vector<uint8_t> vecBefore;
        for (uint32_t i = 1; i <= 16; i++)
            vecBefore.push_back(OAG_Mgr_GetStreamMode(i));
        VMP_OBJ_PTR<VMP_MAINSTREAM_CHANGE_INNER_MSG_S> pstObj(
            VMP_CreateMainstreamChangeInnerMsg(m_upPlan->Id(), nullptr, nullptr));
        ASSERT_EQ(VMP_Encode_Req(pstObj.get()), 0u);
        *pstObj->stResCode.Body() = {17, 0, c.u8Mapping, 0, 1, 0, 0, static_cast<uint8_t>(c.u8Mapping + 4)};
        pstObj->stMode.Body()->u32Value = c.u32Mode;
        (void)Ask(11007, pstObj.get(), false);
        /* a notification: done once its log line or its entry shows */
        ASSERT_TRUE(WaitUntil([&] {
            return c.pszLog != nullptr ? m_log.Has(c.pszLog) : OAG_Mgr_GetStreamMode(c.u8Mapping) == c.u32Mode;
        }));
        for (uint32_t i = 1; i <= 16; i++) {
            uint8_t u8Want = c.bStored && i == c.u8Mapping ? static_cast<uint8_t>(c.u32Mode) : vecBefore[i - 1];
            EXPECT_EQ(OAG_Mgr_GetStreamMode(i), u8Want) << i;
        }
    }
}

TEST_F(HaTest, PlugAndPlayReadinessNeedsARecordAndADeviceObject)
{
    OAG_DEV_LIST_S *pstOpened = GbCamera(2, OAG_DEV_STATE_OFFLINE);
    OAG_DEV_LIST_S *pstBare = AddCamera(3, OAG_LINEIN_RTSP, OAG_DEV_STATE_OFFLINE);
    ASSERT_NE(pstOpened, nullptr);
    ASSERT_NE(pstBare, nullptr);
    struct Case {
        uint8_t u8Mapping;
        uint16_t u16Status;
    };
    for (const Case &c : {Case{2, 0}, Case{3, 112}, Case{9, 111}}) {
        SCOPED_TRACE(c.u8Mapping);
        VMP_OBJ_PTR<VMP_IPC_SET_STATUS_INNER_MSG_S> pstObj(
            VMP_CreateIpcSetStatusInnerMsg(m_upPlan->Id(), nullptr, nullptr));
        ASSERT_EQ(VMP_Encode_Req(pstObj.get()), 0u);
        *pstObj->stResCode.Body() = {17, 0, c.u8Mapping, 0, 1, 0, 0, static_cast<uint8_t>(c.u8Mapping + 4)};
        pstObj->stChlStatus.Body()->u32Status = 1;
        EXPECT_EQ(Status(Ask(10122, pstObj.get())), c.u16Status);
    }
    EXPECT_EQ(pstOpened->stParam.u8PnpReady, 1u);
    EXPECT_EQ(pstBare->stParam.u8PnpReady, 1u); /* kept although the object refused */
}

TEST_F(HaTest, HaLinkFailuresLeaveNoServerBehind)
{
    struct Case {
        const char *pszName;
        uint8_t u8Type;
        uint32_t u32Id;
        bool bWantOk;
        uint16_t u16Status; /* when not ok */
    };
    /* No ONVIF client towards HA servers is linked here: connecting fails. */
    const Case astCases[] = {
        {"unknown link type", 5, 1, false, 102},
        {"delete of an unknown server", 4, 7, false, 102},
        {"host address of an unknown server", 1, 7, false, 102},
        {"add whose connection fails", 0, 2, false, 0},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        VMP_OBJ_PTR<VMP_HA_LINK_CTRL_MSG_S> pstObj(VMP_CreateHaLinkCtrlMsg(m_upPlan->Id(), nullptr, nullptr));
        ASSERT_EQ(VMP_Encode_Req(pstObj.get()), 0u);
        pstObj->stServId.Body()->u32ServId = c.u32Id;
        pstObj->stHostId.Body()->u32HostId = 44;
        pstObj->stLinkType.Body()->u8LinkType = c.u8Type;
        snprintf(pstObj->stAccount.Body()->szUserName, 20, "RUVevo");
        MsgPtr pRsp = Ask(659, pstObj.get());
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u8Type, c.bWantOk ? 2 : 3);
        if (c.u16Status != 0) {
            EXPECT_EQ(pRsp->u16Status, c.u16Status);
        }
        OAG_HA_SERVER_S *pstNode = OAG_Dev_GetHAServer(c.u32Id);
        EXPECT_EQ(pstNode, nullptr);
        OAG_Dev_ReleaseHAServer(pstNode);
    }
    EXPECT_TRUE(m_log.Has("HA link type:5 is undefined."));
    EXPECT_FALSE(m_log.Has("RUVevo")); /* nor any password */
}

TEST_F(HaTest, GbRegistrationGoesOnlineAndReportsTheAddressToRm)
{
    OAG_DEV_LIST_S *pstDev = GbCamera(5, OAG_DEV_STATE_GB_WAIT);
    ASSERT_NE(pstDev, nullptr);
    /* the camera side reports 0 for a camera still waiting: nothing */
    OAG_MGR_SGC_DEV_INFO_S stZero = {};
    stZero.u8State = OAG_DEV_STATE_LOADING;
    EXPECT_EQ(OAG_Mgr_SGCDevCallBack(5, &stZero), 0u);
    EXPECT_EQ(pstDev->u8Status, OAG_DEV_STATE_GB_WAIT);
    /* 13 for a camera that is not online: nothing */
    stZero.u8State = OAG_DEV_STATE_GB_REFRESH;
    EXPECT_EQ(OAG_Mgr_SGCDevCallBack(5, &stZero), 0u);
    EXPECT_EQ(pstDev->u8Status, OAG_DEV_STATE_GB_WAIT);
    EXPECT_EQ(Mod("rm").CountCmd(10104), 0u);
    EXPECT_EQ(OAG_Mgr_SGCDevCallBack(9, &stZero), 102u);
    EXPECT_EQ(OAG_Mgr_SGCDevCallBack(5, nullptr), 102u);

    /* the camera registers over SIP: the stand-in calls the kind's hook with
     * where the camera registered from (127.0.0.1:5060, not the record's port) */
    m_upSim->Register(5, {6, 2, 0, 0});
    EXPECT_TRUE(Mod("rm").WaitCmd(10133));
    size_t ulIdx = Mod("rm").IndexOfCmd(10133);
    ASSERT_NE(ulIdx, SIZE_MAX);
    VMP_SERVER_ADDR_S stAddr = IeAs<VMP_SERVER_ADDR_S>(Mod("rm").Bytes(ulIdx), 1);
    EXPECT_EQ(stAddr.stAddr.au8Addr[0], 127);
    EXPECT_EQ(stAddr.u16Port, 5060);
    EXPECT_EQ(IeAs<VMP_RES_CODE_S>(Mod("rm").Bytes(ulIdx), 5).u8MappingChlIndex, 5);
    EXPECT_EQ(pstDev->u8Status, OAG_DEV_STATE_ONLINE);
    EXPECT_EQ(pstDev->u8AlarmSetOnce, 1);
    /* online reported to "rm" once; the same state again changes nothing
     * and sends nothing */
    ASSERT_TRUE(Mod("rm").WaitCmd(10104));
    size_t ulReports = Mod("rm").CountCmd(10104);
    EXPECT_EQ(ulReports, 1u);
    m_upSim->Register(5, {6, 2, 0, 0});
    Settle();
    EXPECT_EQ(Mod("rm").CountCmd(10104), ulReports);
    EXPECT_EQ(Mod("rm").CountCmd(10133), 1u);

    /* data changes: alarm inputs numbered from 1, at most 8, reset empties */
    OAG_MGR_SGC_UPDATE_S stUp = {};
    stUp.u8ResKind = 7;
    for (int i = 0; i < 9; i++) {
        snprintf(stUp.szName, sizeof(stUp.szName), "door %d", i + 1);
        EXPECT_EQ(OAG_Mgr_SGCDevUpdateCallBack(5, &stUp), 0u);
    }
    OAG_MGR_SGC_INPUTS_S stIn = OAG_Mgr_GetSgcInputs(5);
    ASSERT_EQ(stIn.u8Num, 8u);
    EXPECT_EQ(stIn.astInput[7].stResCode.u8ChlID, 8u);
    EXPECT_EQ(stIn.astInput[7].stResCode.u8ResType, 7u);
    EXPECT_STREQ(stIn.astInput[0].szName, "door 1");
    EXPECT_TRUE(m_log.Has("Invalid alarm in number of [8]."));
    stUp.u8Reset = 1;
    EXPECT_EQ(OAG_Mgr_SGCDevUpdateCallBack(5, &stUp), 0u);
    EXPECT_EQ(OAG_Mgr_GetSgcInputs(5).u8Num, 0u);
    stUp = {};
    stUp.u8ResKind = 1;
    stUp.au8Bytes[0] = 3;
    stUp.au8Bytes[1] = 9;
    EXPECT_EQ(OAG_Mgr_SGCDevUpdateCallBack(5, &stUp), 0u);
    EXPECT_EQ(OAG_Mgr_GetSgcInputs(5).u8VideoFlag, 0u);
    EXPECT_EQ(OAG_Mgr_GetSgcInputs(5).u8VideoByte, 9u);
    stUp.u8ResKind = 2;
    EXPECT_EQ(OAG_Mgr_SGCDevUpdateCallBack(5, &stUp), 102u);

    /* A port change: a port another socket holds is refused and leaves
     * the cameras as they are; a free one restarts the SIP side there and
     * sends every GB/T 28181 camera back to 0 (the online one tells "rm"). */
    int s32Held = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in stSin = {};
    stSin.sin_family = AF_INET;
    socklen_t ulLen = sizeof(stSin);
    ASSERT_EQ(bind(s32Held, reinterpret_cast<sockaddr *>(&stSin), sizeof(stSin)), 0);
    ASSERT_EQ(getsockname(s32Held, reinterpret_cast<sockaddr *>(&stSin), &ulLen), 0);
    const uint16_t u16Held = ntohs(stSin.sin_port);
    const uint16_t u16Free = VmpFreePort(); /* no other process is given it meanwhile */
    ASSERT_NE(u16Free, 0);
    struct Case {
        uint16_t u16Port;
        uint8_t u8Type;
        uint8_t u8State;
    };
    for (const Case &c : {Case{u16Held, 3, OAG_DEV_STATE_ONLINE}, Case{u16Free, 2, OAG_DEV_STATE_LOADING}}) {
        SCOPED_TRACE(c.u16Port);
        VMP_OBJ_PTR<VMP_GB_PARAM_NOTIFY_MSG_S> pstObj(VMP_CreateGbParamNotifyMsg(m_upPlan->Id(), nullptr, nullptr));
        ASSERT_EQ(VMP_Encode_Req(pstObj.get()), 0u);
        pstObj->stParam.Body()->u16SipPort = c.u16Port;
        MsgPtr pRsp = Ask(11017, pstObj.get());
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u8Type, c.u8Type);
        EXPECT_EQ(pstDev->u8Status, c.u8State);
    }
    close(s32Held);
    EXPECT_EQ(SGC_LocalPort(), u16Free);
    ASSERT_TRUE(Mod("rm").WaitCmd(10104, 2));
    EXPECT_EQ(IeAs<VMP_CHL_STATUS_S>(Mod("rm").Bytes(Mod("rm").IndexOfCmd(10104, 1)), 5003).u32Status, 0u);

    /* a new resource code takes a GB/T 28181 camera back to 0 */
    pstDev->u8Status = OAG_DEV_STATE_BANDWIDTH;
    OAG_Mgr_ProcGBChlParamMod(pstDev, "34020000001320000099");
    EXPECT_EQ(pstDev->u8Status, OAG_DEV_STATE_LOADING);
}

TEST_F(HaTest, GbRegistrationWithoutBandwidthEndsInState11)
{
    /* another channel holds the whole input account */
    NETWORKBW_INPUT_BW_S stOther = {{17, 0, 9, 0, 1, 0, 0, 13}, NETWORKBW_INPUT_DEFAULT_KBPS, 0, 0};
    ASSERT_EQ(NETWORKBW_InputBwRollback(&stOther), 0u);
    OAG_DEV_LIST_S *pstDev = GbCamera(6, OAG_DEV_STATE_GB_WAIT);
    ASSERT_NE(pstDev, nullptr);
    m_upSim->Register(6, {6, 2, 0, 0});
    ASSERT_TRUE(WaitUntil([&] { return !Reported(6).empty(); }));
    EXPECT_EQ(pstDev->u8Status, OAG_DEV_STATE_BANDWIDTH);
    EXPECT_EQ(Reported(6), (std::vector<uint32_t>{OAG_DEV_STATE_BANDWIDTH}));
    NETWORKBW_INPUT_BW_S stBw = {};
    EXPECT_NE(NETWORKBW_InputBwGet(&pstDev->stResCode, &stBw), 0u) << "nothing accounted";
    EXPECT_TRUE(m_log.Has("is not allowed online because of bandwidth."));
}

TEST_F(HaTest, NewDomainCodeSendsEveryGbCameraBackTo0)
{
    OAG_DEV_LIST_S *apstGb[] = {GbCamera(1, OAG_DEV_STATE_ONLINE), GbCamera(2, OAG_DEV_STATE_GB_WAIT),
                                GbCamera(3, OAG_DEV_STATE_BANDWIDTH)};
    OAG_DEV_LIST_S *pstOther = AddCamera(4, OAG_LINEIN_RTSP, OAG_DEV_STATE_ONLINE);
    ASSERT_NE(pstOther, nullptr);
    const uint8_t au8Start[] = {OAG_DEV_STATE_ONLINE, OAG_DEV_STATE_GB_WAIT, OAG_DEV_STATE_BANDWIDTH};
    struct Case {
        const char *pszDomain;
        bool bToLoading;
    };
    /* the first code is new to the SIP side; sent again it changes nothing */
    for (const Case &c : {Case{"34020000002000000077", true}, Case{"34020000002000000077", false}}) {
        SCOPED_TRACE(c.bToLoading);
        for (size_t i = 0; i < 3; i++) {
            ASSERT_NE(apstGb[i], nullptr);
            apstGb[i]->u8Status = au8Start[i];
        }
        const size_t ulReports = Reported(1).size();
        SetDomain(c.pszDomain);
        BP_EVENT_S stEv = {.u32Major = 6, .u32Minor = 0x200, .u32DataLen = 0, .pData = nullptr};
        ASSERT_EQ(BP_SendEvent(m_upPlan->Handle(), &stEv), 0u);
        Settle();
        if (c.bToLoading) {
            ASSERT_TRUE(WaitUntil([&] { return apstGb[2]->u8Status == OAG_DEV_STATE_LOADING; }));
        }
        for (size_t i = 0; i < 3; i++)
            EXPECT_EQ(apstGb[i]->u8Status, c.bToLoading ? static_cast<uint8_t>(OAG_DEV_STATE_LOADING) : au8Start[i]) << i;
        EXPECT_EQ(pstOther->u8Status, OAG_DEV_STATE_ONLINE);
        /* only the online one tells "rm" */
        if (c.bToLoading) {
            ASSERT_TRUE(WaitUntil([&] { return Reported(1).size() > ulReports; }));
            EXPECT_EQ(Reported(1).back(), static_cast<uint32_t>(OAG_DEV_STATE_LOADING));
        }
        EXPECT_EQ(Reported(1).size(), ulReports + (c.bToLoading ? 1 : 0));
        EXPECT_TRUE(Reported(2).empty());
        EXPECT_TRUE(Reported(4).empty());
    }
    SGC_BASE_CONF_S stSide = {};
    ASSERT_EQ(SGC_GetConfig(SGC_CONF_BASE, &stSide), 0u);
    EXPECT_STREQ(stSide.szDomainCode, "34020000002000000077");
}

TEST_F(HaTest, RecorderAddressChangeTakesGbCamerasOfTheOldAddressTo2)
{
    OAG_DEV_LIST_S *pstGb = GbCamera(5, OAG_DEV_STATE_GB_WAIT);
    OAG_DEV_LIST_S *pstOther = KindCamera(7, OAG_DEV_STATE_ONLINE);
    ASSERT_NE(pstGb, nullptr);
    ASSERT_NE(pstOther, nullptr);
    /* registered over SIP: the camera registers to the recorder's loopback
     * address */
    m_upSim->Register(5, {6, 2, 0, 0});
    ASSERT_TRUE(WaitUntil([&] { return pstGb->u8Status == OAG_DEV_STATE_ONLINE; }));

    struct Case {
        const char *pszOld;
        uint8_t u8GbState;
    };
    /* an address the camera did not register to leaves it online */
    for (const Case &c : {Case{"10.0.0.1", OAG_DEV_STATE_ONLINE}, Case{"127.0.0.1", OAG_DEV_STATE_OFFLINE}}) {
        SCOPED_TRACE(c.pszOld);
        {
            std::lock_guard<std::mutex> lk(g_mtxKindCodes);
            g_vecKindCodes.clear();
        }
        BP_ADDR_S astAddr[2] = {};
        ASSERT_EQ(BP_inet_pton(2, c.pszOld, &astAddr[0]), 0u);
        ASSERT_EQ(BP_inet_pton(2, "10.0.0.2", &astAddr[1]), 0u);
        BP_EVENT_S stEv = {.u32Major = 1, .u32Minor = 2, .u32DataLen = sizeof(astAddr), .pData = astAddr};
        ASSERT_EQ(BP_SendEvent(m_upPlan->Handle(), &stEv), 0u);
        /* the other camera is subscribed again and told both addresses */
        ASSERT_TRUE(WaitUntil([] { return KindCodes().size() >= 2; }));
        Settle();
        EXPECT_EQ(KindCodes(), (std::vector<uint32_t>{OAG_SM_CFG_RESET_ALARM, OAG_SM_CFG_DISCONNECT_STORE}));
        EXPECT_EQ(pstGb->u8Status, c.u8GbState);
        /* the report to rm is a message: it may land after the state */
        EXPECT_TRUE(WaitUntil([&] {
            const auto vec = Reported(5);
            return !vec.empty() && vec.back() == static_cast<uint32_t>(c.u8GbState);
        }));
        EXPECT_EQ(pstOther->u8Status, OAG_DEV_STATE_ONLINE);
    }
}

} // namespace
