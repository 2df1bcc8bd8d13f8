/*
 * The GB/T 28181 camera side as the camera manager runs it: the manager's
 * start-up opens the side's SIP stack on the port of the SIP settings
 * record, the GB/T 28181 camera kind logs its channel in, a camera (the
 * test, on 127.0.0.2) registers, is learnt and goes on-line, streams
 * through INVITE, ACK and BYE, and follows the side to a new port.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_sys.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_res.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_drv.h"
#include "src/rm/rm_cfg.h"
#include "src/rm/rm_internal.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sgc_camera.h"
#include "src/sip/sgc_main.h"
#include "src/sip/sip_cfg_records.h"
#include "tests/support/fake_module.h"
#include "tests/support/log_trap.h"
#include "tests/support/mt_client.h"
#include "tests/support/sgc_test_camera.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

uint32_t CORE_RegCfgRecords();

namespace {

using namespace sgctest;

const char *const kCode = "34020000001320000005";
constexpr uint32_t kLoginId = 5;

/* What the camera side reported through the kind's callbacks. */
struct Reports {
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, SGC_DEV_STATUS_S>> vecStatus;
    std::vector<SGC_DEV_UPDATE_S> vecUpdate;
    bool WaitFor(const std::function<bool()> &fn)
    {
        std::unique_lock<std::mutex> lk(mtx);
        return cv.wait_for(lk, std::chrono::milliseconds(kAnswerMs), fn);
    }
};
Reports *g_pstReports = nullptr;

uint32_t OnReg(uint32_t u32Id, const SGC_DEV_STATUS_S *pstStatus)
{
    std::lock_guard<std::mutex> lk(g_pstReports->mtx);
    g_pstReports->vecStatus.emplace_back(u32Id, *pstStatus);
    g_pstReports->cv.notify_all();
    return 0;
}

uint32_t OnUpdate(uint32_t, const SGC_DEV_UPDATE_S *pstUpdate)
{
    std::lock_guard<std::mutex> lk(g_pstReports->mtx);
    g_pstReports->vecUpdate.push_back(*pstUpdate);
    return 0;
}

uint16_t FreeUdpPort()
{
    /* kept free for this process until the peer binds it */
    return VmpFreePort();
}

class SgcMgrTest : public ::testing::Test {
protected:
    SgcMgrTest() : m_root({"analog_channels = 4", "digital_channels = 16"}) {}
    void SetUp() override
    {
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        g_pstReports = &m_stReports;
        BP_ModResetAll();
        ASSERT_EQ(CORE_RegCfgRecords(), 0u);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
        /* the SIP settings: 3 keep-alives of 45 s, a free port, the realm */
        m_u16Port = FreeUdpPort();
        uint8_t au8Sip[56] = {};
        au8Sip[0] = 3;
        memcpy(au8Sip + 4, &m_u16Port, 2);
        au8Sip[6] = 45;
        memcpy(au8Sip + 8, kRealm, strlen(kRealm));
        ASSERT_EQ(Cfg_Set(CFG_SIP_CMD, au8Sip), 0u);
        CFG_IPC_INFO_S stInfo = {};
        stInfo.stResCode = {17, 0, 5, 0, 1, 0, 0, 9};
        (void)snprintf(stInfo.szResId, sizeof(stInfo.szResId), "%s", kCode);
        ASSERT_EQ(Cfg_Set(CFG_IPC_INFO_CMD, &stInfo), 0u);
        m_pstMgr = Module_OagMgr_Create("oag_mgr");
        ASSERT_NE(m_pstMgr, nullptr);
        ASSERT_EQ(Module_Reg(m_pstMgr), 0u);
        ASSERT_EQ(Module_Start(m_pstMgr), 0u);
        /* the kind reports here instead of to the manager */
        OAG_DEV_SetSgcCallbacks(OnReg, OnUpdate);
    }
    void TearDown() override
    {
        (void)OAG_SM_CloseDevice("IPC5");
        OAG_Dev_DelAllDev();
        OAG_DEV_SetSgcCallbacks(nullptr, nullptr);
        SGC_Fini();
        BP_MT_ResetAll(); /* the control socket lives in this test's root */
        BP_ModResetAll();
        BP_MEM_FreeEx(&m_pstMgr, __FILE__, __LINE__);
        Cfg_DeInit();
        g_pstReports = nullptr;
        /* no password, nonce or digest response in any log line */
        EXPECT_FALSE(m_log.Has(kPassword));
        EXPECT_FALSE(m_log.Has("response=\""));
    }
    void OpenGbChannel()
    {
        static OAG_DEV_PARAM_S s_stParam;
        s_stParam = OAG_DEV_PARAM_S{};
        s_stParam.u8AccessType = OAG_LINEIN_GB28181;
        s_stParam.ulChannelId = 1;
        s_stParam.u32ChlIndex = kLoginId;
        (void)snprintf(s_stParam.szUserPasswd, sizeof(s_stParam.szUserPasswd), "%s", kPassword);
        ASSERT_EQ(OAG_SM_OpenDevice("IPC5", &s_stParam), 0u);
    }
    LogTrap m_log;
    TestRoot m_root;
    Reports m_stReports;
    uint16_t m_u16Port = 0;
    CORE_MOD_S *m_pstMgr = nullptr;
};

TEST_F(SgcMgrTest, GbKindRegistersThroughTheManagersSideAndStreams)
{
    /* the manager started the side on the settings' port */
    ASSERT_EQ(SGC_LocalPort(), m_u16Port);
    EXPECT_TRUE(m_log.Has("SGC Basic Config: SIPPort: " + std::to_string(m_u16Port) +
                          ", Local DomainCode 3402000000."));
    OpenGbChannel();
    CFG_GB_RESOLUTION_S stRes = {};
    stRes.stResCode = {17, 0, 5, 0, 1, 0, 0, 9};
    stRes.au32Code[0] = CORE_GetResolutionCode(1920, 1080);
    stRes.au32Code[1] = CORE_GetResolutionCode(704, 576);
    ASSERT_NE(stRes.au32Code[0], 0u);
    ASSERT_EQ(Cfg_Set(CFG_GB_RESOLUTION_CMD, &stRes), 0u);
    /* logged in, not yet registered: nothing to describe */
    OAG_SGC_CAP_S stCap = {};
    EXPECT_NE(OAG_SM_GetDevConfig("IPC5", 0, 35, 0, &stCap), 0u);

    Camera cam(m_u16Port, kCode);
    ASSERT_EQ(cam.RegisterFully(), 200);
    /* the camera's own entry names the streams the channel has stored: no change */
    ASSERT_NO_FATAL_FAILURE(cam.Learn({"34020000001340000001", "34020000001340000002"},
                                      std::to_string(stRes.au32Code[0]) + "/" + std::to_string(stRes.au32Code[1])));
    ASSERT_TRUE(m_stReports.WaitFor([this] { return !m_stReports.vecStatus.empty(); }));
    {
        std::lock_guard<std::mutex> lk(m_stReports.mtx);
        ASSERT_EQ(m_stReports.vecStatus.size(), 1u);
        const SGC_DEV_STATUS_S &st = m_stReports.vecStatus[0].second;
        EXPECT_EQ(m_stReports.vecStatus[0].first, kLoginId);
        EXPECT_EQ(st.u8Status, SGC_DEV_ONLINE);
        EXPECT_EQ(st.u16Port, cam.Port()); /* where the camera registered from */
        const uint8_t au8Addr[4] = {127, 0, 0, 2};
        EXPECT_EQ(memcmp(st.stAddr.au8Addr, au8Addr, 4), 0);
        /* the catalog's two alarm inputs reached the kind */
        size_t ulInputs = 0;
        for (const SGC_DEV_UPDATE_S &stUp : m_stReports.vecUpdate)
            ulInputs += stUp.u8Kind == SGC_UPDATE_ALARM_IN && stUp.u8Clear == 0 ? 1 : 0;
        EXPECT_EQ(ulInputs, 2u);
    }
    cam.Keepalive();
    EXPECT_NE(cam.Answer().find("Expires: 45"), std::string::npos);
    /* the capability read now has the registered camera's streams */
    EXPECT_EQ(OAG_SM_GetDevConfig("IPC5", 0, 35, 0, &stCap), 0u);

    /* a live stream: INVITE with the offer, the camera's 200 answers the
     * media layer's setup, the start sends ACK and is answered, close BYE */
    FakeModule media("media", FakeModule::Mode::Answer);
    uint32_t u32MgrId = 0;
    ASSERT_EQ(BP_GetModuleID(media.Handle(), "oag_mgr", &u32MgrId), 0u);
    auto request = [&](uint16_t u16Cmd) {
        BP_MSG_HEAD_S *pst = nullptr;
        EXPECT_EQ(0u, BP_AllocMsgData(media.Id(), &pst));
        pst->u16Command = u16Cmd;
        pst->u32SeqNum = u16Cmd;
        pst->u32SrcModId = media.Id();
        pst->u32DstModId = u32MgrId;
        pst->u32SrcModHandle = media.Handle();
        return pst;
    };
    auto upParam = std::make_unique<OAG_LIVE_STREAM_PARAM_S>();
    upParam->u16RecvPort = 40000;
    (void)snprintf(upParam->szRecvAddr, sizeof(upParam->szRecvAddr), "127.0.0.1");
    upParam->u32StreamType = 1;
    BP_MSG_HEAD_S *pstSetup = request(10001);
    upParam->pstReqMsg = pstSetup;
    int32_t lHandle = -1;
    ASSERT_EQ(OAG_SM_StreamSetup("IPC5", 1, OAG_CHL_TYPE_LIVE, upParam.get(), 0, &lHandle), 0u);
    BP_FreeMsgData(pstSetup);
    const std::string strInvite = cam.NextRequest("^INVITE ");
    ASSERT_FALSE(strInvite.empty());
    EXPECT_NE(strInvite.find("m=video 40000 RTP/AVP 96"), std::string::npos) << strInvite;
    EXPECT_NE(strInvite.find("f=v//" + std::to_string(stRes.au32Code[1]) + "///a///"), std::string::npos);
    EXPECT_NE(strInvite.find(std::string("Subject: ") + kCode + ":0"), std::string::npos);
    EXPECT_EQ(media.CountCmd(10001), 0u); /* answered only when the camera has */
    cam.Reply(strInvite, 200, "v=0\r\no=" + std::string(kCode) + " 0 0 IN IP4 127.0.0.2\r\ns=Play\r\n"
                              "c=IN IP4 127.0.0.2\r\nt=0 0\r\nm=video 15060 RTP/AVP 96\r\na=sendonly\r\n"
                              "a=rtpmap:96 PS/90000\r\ny=0100000001\r\n");
    ASSERT_TRUE(media.WaitCmd(10001));
    EXPECT_EQ(media.Head(media.IndexOfCmd(10001)).u8Type, BP_MSG_TYPE_RSP_OK);
    BP_MSG_HEAD_S *pstStart = request(10002);
    upParam->pstReqMsg = pstStart;
    EXPECT_EQ(OAG_SM_StreamStart("IPC5", 1, OAG_CHL_TYPE_LIVE, upParam.get(), 0, lHandle), 0u);
    BP_FreeMsgData(pstStart);
    EXPECT_FALSE(cam.NextRequest("^ACK ").empty());
    ASSERT_TRUE(media.WaitCmd(10002));
    EXPECT_EQ(media.Head(media.IndexOfCmd(10002)).u8Type, BP_MSG_TYPE_RSP_OK);
    uint8_t au8Close[OAG_SM_CLOSE_BLOCK_LEN] = {};
    EXPECT_EQ(OAG_SM_CloseChl("IPC5", au8Close, lHandle), 0u);
    EXPECT_FALSE(cam.NextRequest("^BYE ").empty());
    EXPECT_EQ(SGC_DSM_BlockCount(), 0u);

    /* the maintenance print names the camera, never its password */
    const std::string strList = TestRunMt("run oag_mgr sgc-device-list 0");
    EXPECT_NE(strList.find(kCode), std::string::npos) << strList;

    /* a new port: the side moves, the camera registers there */
    const uint16_t u16New = FreeUdpPort();
    ASSERT_EQ(SGC_Init(1, u16New), 0u);
    EXPECT_EQ(SGC_LocalPort(), u16New);
    cam.Retarget(u16New);
    cam.Register(3600);
    EXPECT_EQ(cam.Status(), 401);
    cam.Register(3600, cam.Nonce());
    EXPECT_EQ(cam.Status(), 200);

    /* close logs out: the camera is no longer known */
    EXPECT_EQ(OAG_SM_CloseDevice("IPC5"), 0u);
    EXPECT_EQ(SGC_RM_Logout(kLoginId), 112u);
}

} // namespace

/* A process that leaves with the side running (no SGC_Fini) exits cleanly:
 * its workers and stack are stopped on the way out. */
TEST(SgcLifeTest, ExitWithTheSideRunningIsClean)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            /* static: std::exit destroys it, after the side has stopped */
            static TestRoot root({"digital_channels = 4"});
            CORE_MOD_INFO_S stInfo = {};
            (void)snprintf(stInfo.szModName, sizeof(stInfo.szModName), "oag_mgr");
            stInfo.u32Attr = 1;
            stInfo.u32Mask = 15;
            uint32_t hMod = 0;
            if (BP_ModInit(&stInfo, &hMod) != 0 || BP_ModStart(hMod) != 0)
                std::_Exit(2);
            SGC_SetModHandle(hMod);
            if (SGC_Init(0, 0) != BP_OK || SGC_LocalPort() == 0)
                std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
