/*
 * The camera device and channel objects and the device API without a
 * camera on the wire: what each kind answers for the slots it leaves empty,
 * the handle table, the virtual-channel vector, configuration codes and
 * their result mapping, PTZ routing to the GB/T 28181 camera side (played by
 * the recording stand-in), and the HA server list with its two lock getters.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <future>
#include <memory>
#include <thread>

#include "platform/cfg/cfg.h"
#include "src/frame/core_modules.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_drv.h"
#include "src/oag/oag_pub.h"
#include "src/rm/rm_cfg.h"
#include "src/sip/sgc_camera.h"
#include "src/sip/sip_cfg_records.h"
#include "tests/oag/oag_test_env.h"
#include "tests/support/mt_client.h"
#include "tests/support/sgc_camera_sim.h"
#include "tests/support/vmp_client.h"

uint32_t CORE_RegCfgRecords();

namespace {

using namespace oagtest;

class DevTest : public ::testing::Test {
protected:
    DevTest() : m_root({"analog_channels = 4", "digital_channels = 16"}) {}
    void SetUp() override
    {
        BP_ModResetAll();
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        BP_LOG_SetLevel(BP_LOG_DETAIL); /* the lock and success lines are level 1 */
        ASSERT_EQ(CORE_RegCfgRecords(), 0u);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
        m_pstMgr = Module_OagMgr_Create("oag_mgr");
        ASSERT_EQ(Module_Reg(m_pstMgr), 0u);
        ASSERT_EQ(Module_Start(m_pstMgr), 0u);
    }
    void TearDown() override
    {
        for (const char *psz : {"IPC3", "IPC5", "IPC6"})
            (void)OAG_SM_CloseDevice(psz);
        OAG_Dev_DelAllDev();
        BP_ModResetAll();
        BP_MEM_FreeEx(&m_pstMgr, __FILE__, __LINE__);
        Cfg_DeInit();
        SYS_ClockSetMode(SYS_CLOCK_REAL);
        BP_LOG_SetLevel(BP_LOG_NOTICE);
        EXPECT_TRUE(m_log.Severe().empty());
    }
    static OAG_DEV_PARAM_S *Param(uint8_t u8Access, uint32_t u32Chl)
    {
        static OAG_DEV_PARAM_S s_st;
        s_st = OAG_DEV_PARAM_S{};
        s_st.u8AccessType = u8Access;
        s_st.ulChannelId = 1;
        s_st.u32ChlIndex = u32Chl;
        s_st.u16Port = VmpClosedPort();
        snprintf(s_st.szAddress, sizeof(s_st.szAddress), "127.0.0.1");
        snprintf(s_st.szUserName, sizeof(s_st.szUserName), "admin");
        snprintf(s_st.szUserPasswd, sizeof(s_st.szUserPasswd), "s3cret");
        return &s_st;
    }
    /* A GB/T 28181 camera on channel 5 with its SIP settings and GB code. */
    void GbCamera()
    {
        CFG_SIP_S stSip = {};
        stSip.u8HeartBeatCount = 1;
        stSip.u16SipPort = 6000;           /* not what the camera is given */
        stSip.u16HeartBeatInterval = 5052;
        ASSERT_EQ(Cfg_Set(CFG_SIP_CMD, &stSip), 0u);
        CFG_IPC_INFO_S stInfo = {};
        stInfo.stResCode = {17, 0, 5, 0, 1, 0, 0, 9};
        snprintf(stInfo.szResId, sizeof(stInfo.szResId), "34020000001320000005");
        ASSERT_EQ(Cfg_Set(CFG_IPC_INFO_CMD, &stInfo), 0u);
    }

    TestRoot m_root;
    LogTrap m_log;
    CORE_MOD_S *m_pstMgr = nullptr;
};

TEST_F(DevTest, EmptySlotsAnswerTheirFixedValuePerKind)
{
    std::unique_ptr<OAG_DEV_S, void (*)(OAG_DEV_S *)> upRtsp(OAG_DEV_Transmigration_SpawnByType(OAG_LINEIN_RTSP),
                                                             OAG_DEV_Base_Destroy);
    std::unique_ptr<OAG_DEV_S, void (*)(OAG_DEV_S *)> upSgc(OAG_DEV_Transmigration_SpawnByType(OAG_LINEIN_GB28181),
                                                            OAG_DEV_Base_Destroy);
    ASSERT_NE(upRtsp, nullptr);
    ASSERT_NE(upSgc, nullptr);
    struct Case {
        const char *pszSlot;
        std::function<uint32_t(OAG_DEV_S *)> fn;
        uint32_t u32Rtsp, u32Sgc;
    };
    const Case astCases[] = {
        {"_SetVideoStream", [](OAG_DEV_S *p) { return Dev_SetVideoStream(p, 0, nullptr); }, 102, 0},
        /* what every camera is pushed coming online: the RTSP kind does not offer it */
        {"_GetMovDetect", [](OAG_DEV_S *p) { return Dev_GetMovDetectInfo(p, 0, nullptr); }, 50004, 0},
        {"_SetDst", [](OAG_DEV_S *p) { return Dev_SetDst(p, 0, nullptr); }, 50004, 0},
        {"_SetAlarmOutput", [](OAG_DEV_S *p) { return Dev_SetAlarmOutput(p, 0, nullptr); }, 102, 50004},
        {"_GetPeopleCount", [](OAG_DEV_S *p) { return Dev_GetPeopleCount(p, 0, nullptr); }, 102, 50004},
        {"_SetFishEyeConfig", [](OAG_DEV_S *p) { return Dev_SetFishEyeConfig(p, 0, nullptr); }, 50004, 50004},
        {"_GetVideoEncFromRemote", [](OAG_DEV_S *p) { return Dev_GetVideoEncFromRemote(p, 0, nullptr); }, 50004,
         50004},
        {"_SetVideoMode", [](OAG_DEV_S *p) { return Dev_SetVideoMode(p, 0, nullptr); }, 50004, 50004},
        {"_SetPtzGuard", [](OAG_DEV_S *p) { return Dev_SetPtzGuard(p, 0, nullptr); }, 50004, 50004},
        {"_GetResInfo (base)", [](OAG_DEV_S *p) { return Dev_GetResInfo(p, 0, nullptr); }, 0, 0},
        {"_SetEnv (base)", [](OAG_DEV_S *p) { return Dev_SetEnv(p, 0, nullptr); }, 0, 0},
        {"_UnInitDev", [](OAG_DEV_S *p) { return Dev_UnInitDev(p); }, 102, 0},
        {"_GetFirstChlNo", [](OAG_DEV_S *p) { return static_cast<uint32_t>(Dev_GetFirstChlNo(p)); }, 1, 0},
        {"_IsConnected", [](OAG_DEV_S *p) { return Dev_IsConnected(p); }, 0, 1},
        {"_GetSnapshot", [](OAG_DEV_S *p) { return Dev_GetSnapshot(p, nullptr, 0, nullptr); }, 102, 0},
    };
    for (const Case &st : astCases) {
        SCOPED_TRACE(st.pszSlot);
        EXPECT_EQ(st.fn(upRtsp.get()), st.u32Rtsp);
        EXPECT_EQ(st.fn(upSgc.get()), st.u32Sgc);
    }
    /* a bare object answers the empty values of the bookkeeping slots */
    OAG_RTSP_DEV_S stBare{};
    EXPECT_EQ(Dev_IsConnected(&stBare), 0u);
    EXPECT_EQ(Dev_GetFirstChlNo(&stBare), -1);
    EXPECT_EQ(Dev_GetChannel(&stBare, 0), nullptr);
    EXPECT_EQ(Dev_IsChannelEmpty(&stBare), 1u);
    EXPECT_EQ(Dev_AllocHandle(&stBare, 0, 0), -1);
    EXPECT_EQ(Dev_CloseDev(&stBare), 102u);

    /* kinds outside the table give none; type 0 without a log */
    for (uint32_t u32Type : {5u, 0xFFFFFFFFu}) {
        EXPECT_EQ(OAG_DEV_Transmigration_SpawnByType(u32Type), nullptr);
        EXPECT_EQ(OAG_CHL_Transmigration_SpawnByType(u32Type), nullptr);
        EXPECT_EQ(OAG_REAL_Transmigration_SpawnByType(u32Type), nullptr);
    }
    EXPECT_EQ(m_log.Count("Linein type 5 is error"), 3u);
    EXPECT_EQ(m_log.Count("Linein type -1 is error"), 3u);
    size_t ulBefore = m_log.Count("Linein type");
    EXPECT_EQ(OAG_DEV_Transmigration_SpawnByType(0), nullptr);
    EXPECT_EQ(OAG_CHL_Transmigration_SpawnByType(0), nullptr);
    EXPECT_EQ(m_log.Count("Linein type"), ulBefore);
}

TEST_F(DevTest, HandlesReuseTheLowestIndexUntilTheTableIsFull)
{
    std::unique_ptr<OAG_DEV_S, void (*)(OAG_DEV_S *)> up(Dev_CreatRtspDev(), OAG_DEV_Base_Destroy);
    OAG_DEV_S *p = up.get();
    EXPECT_EQ(Dev_AllocHandle(p, 1, 0), 0);
    EXPECT_EQ(Dev_AllocHandle(p, 1, 3), 1);
    Dev_FreeHandle(p, 0);
    EXPECT_EQ(Dev_AllocHandle(p, 2, 2), 0);
    OAG_HANDLE_INFO_S stInfo = {};
    Dev_GetChanTypeInfo(p, 0x00020000, &stInfo); /* the stream type bits are not the index */
    EXPECT_EQ(stInfo.lChlNo, 2);
    EXPECT_EQ(stInfo.u32Kind, 2u);
    EXPECT_EQ(stInfo.u32InUse, 1u);
    for (int32_t i = 2; i < 64; i++)
        EXPECT_EQ(Dev_AllocHandle(p, 1, 0), i);
    EXPECT_EQ(Dev_AllocHandle(p, 1, 0), -1);
    Dev_FreeHandle(p, 70);
    EXPECT_TRUE(m_log.Has("_FreeHandle: Invalid input Param[handle: 70]."));
}

TEST_F(DevTest, ChannelBaseOperationsAndVirtualChannels)
{
    OAG_CHL_S *pstDevChl = Chl_CreatDevRtspChl();
    ASSERT_NE(pstDevChl, nullptr);
    EXPECT_EQ(Chl_getVirtualChan(pstDevChl, 0), nullptr);
    EXPECT_EQ(Chl_isVirtualChanEmpty(pstDevChl), 1u);
    OAG_CHL_S *pstA = Chl_CreatRealdataChl();
    OAG_CHL_S *pstB = Chl_CreatRealdataChl();
    Chl_setVirtualChan(pstDevChl, 0, pstA);
    Chl_setVirtualChan(pstDevChl, 0, pstB);
    EXPECT_EQ(Chl_getVirtualChan(pstDevChl, 0), pstA); /* both stay, the first is found */
    Chl_delVirtualChan(pstDevChl, 0);
    EXPECT_EQ(Chl_getVirtualChan(pstDevChl, 0), pstB);
    Chl_setIndex(pstDevChl, 4);
    Chl_setIndex(pstDevChl, -1);
    EXPECT_EQ(pstDevChl->lChanIndex, 4);
    Chl_setOwner(pstDevChl, nullptr);
    EXPECT_EQ(pstDevChl->pstDev, nullptr);
    /* an RTSP device channel has no PTZ: the wrapper answers 102 */
    EXPECT_EQ(Chl_up(pstDevChl, nullptr, 5, 0), 102u);
    EXPECT_EQ(Chl_synChlIFrame(pstDevChl, nullptr, nullptr), 102u);
    /* a data channel's PTZ slots are stubs */
    EXPECT_EQ(Chl_uprightTele(pstA, nullptr, 1, 1, 0), 0u);

    /* time stamp: within the second only the milliseconds count */
    SYS_ClockSetRealTime(1700000000);
    EXPECT_EQ(Chl_isTimeout(pstA, 1000, 0), 1u); /* never stamped */
    Chl_stampTime(pstA);
    EXPECT_EQ(Chl_isTimeout(pstA, 1000, 0), 0u);
    SYS_ClockAdvance(999);
    EXPECT_EQ(Chl_isTimeout(pstA, 1000, 0), 0u);
    SYS_ClockAdvance(1);
    EXPECT_EQ(Chl_isTimeout(pstA, 1000, 0), 1u);

    OAG_DEV_S *pstDev = Dev_CreatRtspDev();
    pstDev->u8AccessType = OAG_LINEIN_RTSP;
    Chl_delVirtualChan(pstDevChl, 0);
    Chl_setVirtualChan(pstDevChl, 0, pstA);
    Chl_clearChl(pstDevChl, pstDev); /* clears and destroys pstA */
    EXPECT_EQ(Chl_isVirtualChanEmpty(pstDevChl), 1u);
    Chl_clearChl(pstB, pstDev);
    Chl_destroyChl(pstB, pstDev);
    Chl_destroyChl(pstDevChl, pstDev);
    OAG_DEV_Base_Destroy(pstDev);
}

TEST_F(DevTest, ConfigurationCodesAndTheirResultMapping)
{
    EXPECT_EQ(OAG_SM_OpenDevice("IPC3", Param(OAG_LINEIN_RTSP, 3)), 0u);
    EXPECT_FALSE(m_log.Has("s3cret")); /* no password in any line */
    struct Case {
        uint32_t u32Code;
        uint32_t u32Sm;  /* OAG_SM_SetDevConfig */
        uint32_t u32Drv; /* OAG_DRV_SetDevConfig */
    };
    const Case astCases[] = {
        {5, 51034, 102},   /* empty slot of the RTSP kind */
        {16, 50004, 50004}, /* what every camera coming online is pushed, */
        {19, 50004, 50004}, /* which an RTSP-only camera does not offer */
        {23, 50004, 50004},
        {32, 50004, 50004},
        {33, 50004, 50004},
        {55, 50004, 50004}, /* private extension only: passes through */
        {99, 0, 0},        /* unknown code */
        {4, 51034, 102},   /* PTZ on an RTSP camera */
        {27, 0, 0},        /* no result */
    };
    uint8_t au8Arg[64] = {};
    OAG_PTZ_REQ_S stPtz = {0x402, 5, 5, {}};
    for (const Case &st : astCases) {
        SCOPED_TRACE(st.u32Code);
        void *pv = st.u32Code == 4 ? static_cast<void *>(&stPtz) : au8Arg;
        EXPECT_EQ(OAG_DRV_SetDevConfig("IPC3", 0, st.u32Code, 0, pv), st.u32Drv);
        EXPECT_EQ(OAG_SM_SetDevConfig("IPC3", 0, st.u32Code, 0, pv), st.u32Sm);
    }
    EXPECT_TRUE(m_log.Has("Unknown configuration command:99."));
    EXPECT_TRUE(m_log.Has("Failed to set video stream [device:IPC3, channel index:0], err is:102."));
    /* the PTZ command ran on a temporary device channel: none stays */
    EXPECT_EQ(OAG_DRV_SynStreamIFrame("IPC3", 0, au8Arg), 100u);

    /* closed by set code 30: not connected, but code 24 still answers 0 */
    uint32_t u32Opened = 0;
    EXPECT_EQ(OAG_SM_SetDevConfig("IPC3", 0, 30, 0, &u32Opened), 0u);
    auto upBasic = std::make_unique<OAG_DEV_PARAM_S>(); /* code 24 fills a whole parameter block */
    EXPECT_EQ(OAG_SM_GetDevConfig("IPC3", 0, 24, 0, upBasic.get()), 0u);
    EXPECT_EQ(OAG_SM_GetDevConfig("IPC3", 0, 16, 0, au8Arg), 51031u);
    EXPECT_EQ(OAG_SM_SetDevConfig("IPC3", 0, 6, 0, au8Arg), 51034u);
    u32Opened = 1;
    EXPECT_EQ(OAG_SM_SetDevConfig("IPC3", 0, 30, 0, &u32Opened), 0u);

    /* stream setup of kinds without a data channel here */
    auto upParam = std::make_unique<OAG_LIVE_STREAM_PARAM_S>();
    int32_t lHandle = 0;
    EXPECT_EQ(OAG_SM_StreamSetup("IPC3", 1, 1, upParam.get(), 0, &lHandle), 51039u);
    EXPECT_EQ(lHandle, -1);
    uint8_t au8Close[OAG_SM_CLOSE_BLOCK_LEN] = {};
    EXPECT_EQ(OAG_SM_CloseChl("IPC3", au8Close, 5), 0u);
    EXPECT_TRUE(m_log.Has("Invalid handle:5."));

    /* a plug-and-play camera not ready: 51043 at once, without a mutex */
    OAG_DEV_PARAM_S *pstPnp = Param(OAG_LINEIN_RTSP, 6);
    pstPnp->u8AddType = 1;
    EXPECT_EQ(OAG_SM_OpenDevice("IPC6", pstPnp), 51043u);
    EXPECT_FALSE(m_log.Has("Failed to open device [device code:IPC6"));
    EXPECT_EQ(OAG_SM_GetDevConfig("IPC6", 0, 24, 0, upBasic.get()), 108u);
    EXPECT_TRUE(m_log.Has("Not find device mutex by code:IPC6."));

    /* closed: every operation answers 108 */
    EXPECT_EQ(OAG_SM_CloseDevice("IPC3"), 0u);
    EXPECT_EQ(OAG_SM_GetDevConfig("IPC3", 0, 24, 0, upBasic.get()), 108u);
}

TEST_F(DevTest, GbCameraLogsInDescribesItsStreamsAndDrivesPtz)
{
    SgcCameraSim sim;
    GbCamera();
    /* the camera manager's callbacks reach the camera side with the login */
    static std::atomic<uint32_t> s_u32Registered{0};
    OAG_DEV_SetSgcCallbacks([](uint32_t u32Id, const SGC_DEV_STATUS_S *) -> uint32_t { return s_u32Registered = u32Id, 0u; },
                            nullptr);
    OAG_DEV_PARAM_S *pstParam = Param(OAG_LINEIN_GB28181, 5);
    /* set-time before open makes and registers the object */
    EXPECT_EQ(OAG_SM_SetDateAndTime("IPC5", pstParam), 0u);
    EXPECT_EQ(OAG_SM_OpenDevice("IPC5", pstParam), 0u);
    auto vecLogin = sim.Calls("login");
    ASSERT_EQ(vecLogin.size(), 1u);
    EXPECT_EQ(vecLogin[0].u32LoginId, 5u);
    EXPECT_EQ(vecLogin[0].strText, "34020000001320000005");
    EXPECT_EQ(vecLogin[0].stLogin.u32RegPeriod, 3600u);
    EXPECT_EQ(vecLogin[0].stLogin.u16KAInterval, 5052u);
    EXPECT_EQ(vecLogin[0].stLogin.u8KAFailCount, 1u);
    EXPECT_STREQ(vecLogin[0].stLogin.szPassword, "s3cret");

    /* capabilities: the leading nonzero resolution codes count */
    OAG_SGC_CAP_S stCap = {};
    EXPECT_EQ(OAG_SM_GetDevConfig("IPC5", 0, 35, 0, &stCap), 51202u);
    sim.Register(5, {4, 2, 0, 1});
    EXPECT_EQ(s_u32Registered.load(), 5u); /* the registering camera called the manager back */
    EXPECT_EQ(OAG_SM_GetDevConfig("IPC5", 0, 35, 0, &stCap), 0u);
    EXPECT_EQ(stCap.u32StreamNum, 2u);
    EXPECT_EQ(stCap.astStream[2].u32ResNum, 0u);
    /* basic information: stream count 0 fills one stream */
    auto upBasic = std::make_unique<OAG_DEV_PARAM_S>();
    upBasic->u32ChlIndex = 5;
    sim.SetResolution(4, {4, 2, 0, 0});
    EXPECT_EQ(OAG_DRV_GetDevConfig("IPC5", 0, 24, 0, upBasic.get()), 0u);
    EXPECT_EQ(upBasic->u32StreamNum, 1u);
    EXPECT_STREQ(upBasic->szModel, "NONE");
    EXPECT_EQ(upBasic->astProfile[0].u8Encoding, 6u);
    EXPECT_EQ(upBasic->astProfile[0].u32BitRateLimit, 4096u);
    EXPECT_NE(upBasic->astProfile[0].u32Width, 0u);
    EXPECT_EQ(upBasic->astProfile[1].u32Valid, 0u);

    /* PTZ commands become GB/T 28181 control blocks */
    struct Case {
        uint32_t u32Cmd, u32First, u32Second;
        std::array<uint32_t, 7> au32Sent;
    };
    const Case astCases[] = {
        {0x402, 3, 6, {0x402, 1, 0, 1, 6, 0, 0}},      /* tilt up with the second speed */
        {0x501, 4, 0, {0x501, 1, 4, 1, 0, 0, 0}},      /* pan right stop */
        {0x812, 2, 3, {0x812, 1, 2, 1, 3, 0, 0}},      /* combined move */
        {0x301, 0, 0, {0x901, 1, 5, 1, 0, 0, 0}},      /* zoom stop is the general stop */
        {0x302, 0, 0, {0x302, 1, 5, 1, 0, 0, 0}},
        {0x602, 5, 0, {0x602, 1, 6, 0, 0, 0, 0}},      /* preset 5 is sent as 6 */
        {0x1001, 5, 0, {0x1001, 1, 5, 0, 0, 0, 0}},    /* cruise 5 stays 5 */
        {0xA02, 0, 0, {0xA02, 1, 5, 1, 0, 0, 0}},      /* brush off */
        {0x901, 7, 7, {0x901, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &st : astCases) {
        SCOPED_TRACE(st.u32Cmd);
        sim.Clear();
        OAG_PTZ_REQ_S stReq = {st.u32Cmd, st.u32First, st.u32Second, {}};
        EXPECT_EQ(OAG_SM_SetDevConfig("IPC5", 1, 4, 0, &stReq), 0u);
        auto vec = sim.Calls("ptz");
        ASSERT_EQ(vec.size(), 1u);
        EXPECT_EQ(vec[0].au32Cmd, st.au32Sent);
        EXPECT_EQ(vec[0].strText, "34020000001320000005");
    }
    /* a zoom to an area: window size first, then centre and box */
    sim.Clear();
    OAG_PTZ_REQ_S stZoom = {0x1101, 0, 0, {}};
    const uint16_t au16Area[6] = {10, 20, 30, 40, 704, 576};
    memcpy(&stZoom.u32First, au16Area, sizeof(au16Area));
    EXPECT_EQ(OAG_SM_SetDevConfig("IPC5", 1, 4, 0, &stZoom), 0u);
    ASSERT_EQ(sim.Calls("zoom").size(), 1u);
    EXPECT_EQ(sim.Calls("zoom")[0].au32Cmd, (std::array<uint32_t, 7>{0x1101, 704, 576, 10, 20, 30, 40}));
    /* light is a stub; an unknown command 51041 */
    sim.Clear();
    OAG_PTZ_REQ_S stLight = {0xB01, 0, 0, {}};
    EXPECT_EQ(OAG_SM_SetDevConfig("IPC5", 1, 4, 0, &stLight), 0u);
    EXPECT_TRUE(sim.Calls().empty());
    OAG_PTZ_REQ_S stBad = {0x9999, 0, 0, {}};
    EXPECT_EQ(OAG_DRV_SetDevConfig("IPC5", 1, 4, 0, &stBad), 51041u);
    EXPECT_TRUE(m_log.Has("Unknown ptz command:39321."));

    /* connection parameters are kept and sent with a reboot */
    OAG_SGC_CONN_PARAM_S stConn = {"34020000002000000001", 0x0100007F, 5060};
    EXPECT_EQ(OAG_SM_SetDevConfig("IPC5", 0, OAG_SM_CFG_SET_CONNENT_PARAM, 0, &stConn), 0u);
    OAG_SGC_CONN_PARAM_S stGot = {};
    EXPECT_EQ(OAG_SM_GetDevConfig("IPC5", 0, OAG_SM_CFG_GET_CONNENT_PARAM, 0, &stGot), 0u);
    EXPECT_STREQ(stGot.szDomainCode, "34020000002000000001");
    EXPECT_EQ(OAG_SM_SetDevConfig("IPC5", 0, OAG_SM_CFG_REBOOT_IPC, 0, nullptr), 0u);
    ASSERT_EQ(sim.Calls("reboot").size(), 1u);
    EXPECT_EQ(sim.Calls("reboot")[0].strText, "34020000002000000001");
    EXPECT_EQ(sim.Calls("reboot")[0].au32Cmd[1], 5060u);

    /* close logs out once; a kind never logged in does not call the camera side */
    EXPECT_EQ(OAG_SM_CloseDevice("IPC5"), 0u);
    EXPECT_EQ(sim.Calls("logout").size(), 1u);
    OAG_DEV_S *pstFresh = Dev_CreatSgcDev();
    EXPECT_EQ(Dev_CloseDev(pstFresh), 0u);
    OAG_DEV_Base_Destroy(pstFresh);
    EXPECT_EQ(sim.Calls("logout").size(), 1u);
    OAG_DEV_SetSgcCallbacks(nullptr, nullptr);
}

TEST_F(DevTest, GbLiveStreamIsAnInviteStartAndBye)
{
    SgcCameraSim sim;
    GbCamera();
    ASSERT_EQ(OAG_SM_OpenDevice("IPC5", Param(OAG_LINEIN_GB28181, 5)), 0u);
    auto upParam = std::make_unique<OAG_LIVE_STREAM_PARAM_S>();
    upParam->u32StreamType = 1;
    int32_t lHandle = -1;
    ASSERT_EQ(OAG_SM_StreamSetup("IPC5", 1, OAG_CHL_TYPE_LIVE, upParam.get(), 0, &lHandle), 0u);
    EXPECT_EQ(lHandle, 0x00010000); /* index 0, stream type 1 above it */
    ASSERT_EQ(sim.Calls("invite").size(), 1u);
    EXPECT_EQ(sim.Calls("invite")[0].strText, "IPC5");
    EXPECT_EQ(OAG_SM_StreamStart("IPC5", 1, OAG_CHL_TYPE_LIVE, upParam.get(), 0, lHandle), 0u);
    EXPECT_EQ(OAG_SM_StreamStart("IPC5", 1, OAG_CHL_TYPE_LIVE, upParam.get(), 0, lHandle), 0u);
    EXPECT_EQ(sim.Calls("start").size(), 1u); /* the second start only counts */
    /* a second setup of a started stream asks the camera nothing */
    int32_t lSecond = -1;
    ASSERT_EQ(OAG_SM_StreamSetup("IPC5", 1, OAG_CHL_TYPE_LIVE, upParam.get(), 0, &lSecond), 0u);
    EXPECT_EQ(lSecond, 0x00010001);
    EXPECT_EQ(sim.Calls("invite").size(), 1u);
    uint8_t au8Close[OAG_SM_CLOSE_BLOCK_LEN] = {};
    EXPECT_EQ(OAG_SM_CloseChl("IPC5", au8Close, lHandle), 0u);
    ASSERT_EQ(sim.Calls("bye").size(), 1u);
    EXPECT_EQ(sim.Calls("bye")[0].u32LoginId, 7u); /* the session index the INVITE stored */
    EXPECT_TRUE(m_log.Has("m_u32RealCount is err, value is 1."));
    /* the object is gone: the other handle's close finds no stream */
    EXPECT_EQ(OAG_SM_CloseChl("IPC5", au8Close, lSecond), 51037u);
    EXPECT_TRUE(m_log.Has("Failed to find realData by stream type:1."));
}

TEST_F(DevTest, HaListReadersWritersAndPrint)
{
    auto fnNode = [](uint32_t u32Id, const char *pszAddr) {
        auto *p = static_cast<OAG_HA_SERVER_S *>(BP_MEM_CallocEx(0, 1, sizeof(OAG_HA_SERVER_S), __FILE__, __LINE__));
        p->pstNext = p->pstPrev = p;
        pthread_rwlock_init(&p->stLock, nullptr);
        p->plChlHandle = static_cast<int32_t *>(BP_MEM_CallocEx(0, 20, sizeof(int32_t), __FILE__, __LINE__));
        p->u32HAId = u32Id;
        snprintf(p->szHAAddr, sizeof(p->szHAAddr), "%s", pszAddr);
        snprintf(p->szServiceUrl, sizeof(p->szServiceUrl), "http://%s:80/onvif/device_service", pszAddr);
        p->u16HAOnvifPort = 80;
        p->u16HostVmpPort = 6060;
        p->u16HostOnvifPort = 82;
        p->u32HostId = u32Id + 100;
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.0.0.9", &p->stHostAddr);
        OAG_Dev_AddHAServer(p);
    };
    fnNode(7, "10.0.0.7");
    fnNode(8, "10.0.0.8");
    EXPECT_EQ(OAG_Dev_GetHAServer(9), nullptr);
    OAG_HA_SERVER_S *pstR1 = OAG_Dev_GetHAServer(7);
    OAG_HA_SERVER_S *pstR2 = OAG_Dev_GetHAServer(7);
    ASSERT_NE(pstR1, nullptr);
    EXPECT_EQ(pstR1, pstR2);
    EXPECT_EQ(pthread_rwlock_trywrlock(&pstR1->stLock), EBUSY); /* readers hold it */
    /* the write getter waits for both readers; the thread that took the
     * write lock gives it back */
    std::atomic<OAG_HA_SERVER_S *> pstW{nullptr};
    std::promise<void> prGot;
    std::promise<void> prRelease;
    std::thread thr([&] {
        pstW = OAG_Dev_GetHAServerForWrite(7);
        prGot.set_value();
        prRelease.get_future().wait();
        OAG_Dev_ReleaseHAServer(pstW);
    });
    OAG_Dev_ReleaseHAServer(pstR1);
    EXPECT_EQ(pstW.load(), nullptr);
    OAG_Dev_ReleaseHAServer(pstR2);
    prGot.get_future().wait();
    ASSERT_EQ(pstW.load(), pstR1);
    EXPECT_EQ(pthread_rwlock_tryrdlock(&pstR1->stLock), EBUSY); /* a reader waits for the writer */
    prRelease.set_value();
    thr.join();
    EXPECT_TRUE(m_log.Has("Get HA server node [ID:7]."));
    EXPECT_TRUE(m_log.Has("Release HA server node [ID:7]."));

    /* the operations on a node the ONVIF client cannot serve: a node
     * without the server's private-extension service is refused (102),
     * logged with the address; a server that does not answer fails the
     * service read (a loopback port bound and not listening) */
    OAG_HA_SERVER_S *pst = OAG_Dev_GetHAServer(8);
    EXPECT_EQ(OAG_DEV_HA_Connect(pst), 102u);
    EXPECT_TRUE(m_log.Has("Failed to connect HA server, services:http://10.0.0.8:80/onvif/device_service."));
    EXPECT_EQ(OAG_DEV_HA_ModHostIP(pst, nullptr), 102u);
    int s32Closed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stClosed = {};
    stClosed.sin_family = AF_INET;
    stClosed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t ulClosed = sizeof(stClosed);
    ASSERT_EQ(bind(s32Closed, reinterpret_cast<sockaddr *>(&stClosed), sizeof(stClosed)), 0);
    ASSERT_EQ(getsockname(s32Closed, reinterpret_cast<sockaddr *>(&stClosed), &ulClosed), 0);
    char szKept[sizeof(pst->szServiceUrl)];
    memcpy(szKept, pst->szServiceUrl, sizeof(szKept));
    std::string strClosed = "http://127.0.0.1:" + std::to_string(ntohs(stClosed.sin_port)) + "/onvif/device_service";
    snprintf(pst->szServiceUrl, sizeof(pst->szServiceUrl), "%s", strClosed.c_str());
    EXPECT_NE(OAG_DEV_HA_GetService(pst), 0u);
    EXPECT_TRUE(m_log.Has("Failed to get device info, url:" + strClosed + "."));
    memcpy(pst->szServiceUrl, szKept, sizeof(szKept));
    close(s32Closed);
    OAG_Dev_ReleaseHAServer(pst);
    EXPECT_EQ(OAG_DEV_HA_DisConnect(nullptr), 102u);
    EXPECT_TRUE(m_log.Has("Invalid input param."));

    std::string strAll = TestRunMt("run oag_mgr HA-list 0");
    EXPECT_NE(strAll.find("HA Count: 2"), std::string::npos) << strAll;
    EXPECT_NE(strAll.find("\r\n 7           10.0.0.7       80             107         10.0.0.9       82             6060"),
              std::string::npos)
        << strAll;
    std::string strNone = TestRunMt("run oag_mgr HA-list 9");
    EXPECT_NE(strNone.find("HA_ID"), std::string::npos);
    EXPECT_EQ(strNone.find("10.0.0.7"), std::string::npos);

    OAG_Dev_DelHAServer(7);
    OAG_Dev_DelHAServer(7); /* unknown now: nothing */
    EXPECT_EQ(OAG_Dev_GetHAServer(7), nullptr);
    EXPECT_TRUE(m_log.Has("Delete HA server node [ID:7]."));
    OAG_Dev_DelHAServer(8);
    std::string strEmpty = TestRunMt("run oag_mgr HA-list 0");
    EXPECT_NE(strEmpty.find("HA Count: 0"), std::string::npos);
    /* the other prints of "oag_mgr" answer */
    EXPECT_NE(TestRunMt("run oag_mgr alarm-info line").find("NodeNum:"), std::string::npos);
    EXPECT_NE(TestRunMt("run oag_mgr device-list 0").find("Device Count: 0"), std::string::npos);
}

} // namespace
