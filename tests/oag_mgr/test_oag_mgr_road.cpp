/*
 * The road of a user, in-process with the real gateway, "user", "rm",
 * "oag_ctrl" with its workers, "oag_common" and "oag_mgr" on a board of
 * 4 analog and 16 digital channels; test modules stand in for "conf",
 * "ptz", "mt", "smart", "alarm", "spnp", "stor", "linkage" and "media".
 * The camera is gst-rtsp-server behind Digest authentication in a network
 * namespace of its own, linked by a veth pair to the namespace the test
 * moved itself into. A client logs in and adds it with 1700 through a
 * custom protocol (record 178); the camera goes online within two polls,
 * the test "media" plays its stream and the simulated driver counts the
 * clip's frames. A second channel at the same camera with a wrong password
 * is refused at DESCRIBE and stays offline (state 2).
 */
#include <sched.h>

#include <algorithm>

#include "src/conf/conf_custom_protocol.h"
#include "src/frame/core_optlog.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_mgr.h"
#include "src/rm/rm_internal.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"
#include "src/vmp_msg/vmp_msg_live.h"
#include "tests/oag/oag_test_env.h"
#include "tests/oag_mgr/mgr_test_env.h"
#include "tests/rm/rm_env.h"
#include "tests/support/mt_client.h"
#include "tests/support/netns_lab.h"

namespace {

using mgrtest::LoadIdle;
using mgrtest::OptLogMinors;

constexpr uint32_t kProtocol = 120;   /* the custom protocol's number */
constexpr uint16_t kRtspPort = 8554;
constexpr const char *kCamAddr = "10.78.0.2";

class RoadTest : public RmEnv {
protected:
    void SetUp() override
    {
        if (!NetNsLab::Usable())
            GTEST_SKIP() << "needs root and iproute2";
        /* Once per process: the test's own namespace, so the camera link
         * can come and go without touching the host. */
        static bool s_bUnshared = false;
        if (!s_bUnshared) {
            ASSERT_EQ(unshare(CLONE_NEWNET), 0);
            s_bUnshared = true;
        }
        RmEnv::SetUp();
        ASSERT_EQ(BP_LOG_SpecLogInit(256), 0u);
        m_pLab = std::make_unique<NetNsLab>(m_pRoot->Dir());
        ASSERT_EQ(Run({"/usr/sbin/ip", "link", "set", "lo", "up"}), 0);
        m_strCam = m_pLab->AddNs("cam");
        ASSERT_FALSE(m_strCam.empty());
        ASSERT_EQ(Run({"/usr/sbin/ip", "link", "add", "road0", "type", "veth", "peer", "name", "cam0", "netns",
                       m_strCam}),
                  0);
        ASSERT_EQ(Run({"/usr/sbin/ip", "addr", "add", "10.78.0.1/24", "dev", "road0"}), 0);
        ASSERT_EQ(Run({"/usr/sbin/ip", "link", "set", "road0", "up"}), 0);
        ASSERT_EQ(m_pLab->Exec(m_strCam, {"/usr/sbin/ip", "addr", "add", std::string(kCamAddr) + "/24", "dev", "cam0"}),
                  0);
        ASSERT_EQ(m_pLab->Exec(m_strCam, {"/usr/sbin/ip", "link", "set", "cam0", "up"}), 0);

        const oagtest::Clip &stClip = oagtest::GetClip(oagtest::CLIP_H264_PCMU);
        m_u32ClipFrames = stClip.u32VideoFrames;
        TestProcess &camera = m_pLab->Spawn(
            m_strCam, {TestBinary("tests/support/nvr_gst_rtsp_camera"), "--user", "admin", "--password", "s3cret",
                       "--digest", "--address", kCamAddr, "--port", std::to_string(kRtspPort), "/cam",
                       stClip.strLaunch});
        ASSERT_TRUE(camera.WaitFor([&] { return camera.Stdout().find("READY ") != std::string::npos; }, 30000));

        CFG_CUSTOM_PROTOCOL_S stProto = {};
        stProto.u32ProtocolNo = kProtocol;
        stProto.u32MainEnable = 1;
        stProto.u32SubEnable = 1;
        stProto.u32ProtocolType = CONF_CUSTOM_PROTOCOL_TYPE_RTSP;
        stProto.u32Transport = 1; /* interleaved */
        stProto.u16Port = kRtspPort;
        snprintf(stProto.szMainPath, sizeof(stProto.szMainPath), "cam");
        snprintf(stProto.szSubPath, sizeof(stProto.szSubPath), "cam");
        ASSERT_EQ(Cfg_Set(CFG_CUSTOM_PROTOCOL_CMD, &stProto), 0u);

        for (const char *psz : {"conf", "ptz", "mt", "smart", "alarm", "spnp", "stor", "linkage"})
            AddModule(psz, FakeModule::Mode::Answer);
        m_pMedia = &AddModule("media", FakeModule::Mode::Answer);
        m_pOnline = &AddModule("watch_online", FakeModule::Mode::Answer);
        m_pOnline->TakeEvents(1, 64);
        m_pstCtrl = Start(Module_OagCtrl_Create("oag_ctrl"));
        m_pstMgr = Start(Module_OagMgr_Create("oag_mgr"));
        Start(Module_OagCommon_Create("oag_common"));
        StartRm();
    }
    void TearDown() override
    {
        if (m_pLab == nullptr)
            return;
        /* let running loads end before the records go */
        EXPECT_TRUE(oagtest::WaitFor([] {
            for (uint32_t i = 1; i <= 16; i++)
                if (!mgrtest::LoadIdle(i))
                    return false;
            return true;
        }));
        m_stClient.Close();
        StopGateway();
        BP_ModResetAll();
        for (uint32_t i = 1; i <= 16; i++)
            (void)OAG_SM_CloseDevice(("IPC" + std::to_string(i)).c_str());
        OAG_Dev_DelAllDev();
        OAG_Ctrl_FreeSubMods();
        DRV_SDResetAll();
        BP_LOG_SpecLogClose();
        m_pLab.reset(); /* its output lives in the root */
        RmEnv::TearDown();
    }
    int Run(const std::vector<std::string> &vecArgv)
    {
        TestProcess proc(vecArgv, m_pRoot->Dir());
        int s32Code = -1;
        return proc.Wait(kTestProcessWaitMs, &s32Code) ? s32Code : -1;
    }

    /* 1700 from the client: one channel of the camera, its camera-side
     * index and password; the channels rm answers as added. */
    std::vector<VMP_RES_CODE_S> Add(uint16_t u16IpcIdx, const char *pszPasswd)
    {
        VMP_SERVER_ADDR_S stAddr{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, kCamAddr, &stAddr.stAddr);
        stAddr.u16Port = 80;
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "admin");
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", pszPasswd);
        const VmpFrame stRsp = Call(Req(VMP_MSG_IPC_ADD)
                                        .Ie(VMP_IE_SERVER_ADDR, stAddr)
                                        .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                        .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{kProtocol, 0, 1, 0})
                                        .Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{u16IpcIdx, 0, 0}));
        EXPECT_EQ(stRsp.stHead.u16Status, 0);
        return RmIesAs<VMP_RES_CODE_S>(stRsp, VMP_IE_RES_CODE);
    }
    /* rm's record of the channel; 0xFF when it has none. */
    static uint8_t RmState(const VMP_RES_CODE_S &stCode)
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        const RM_CHL_CB_S *pst = RM_FindChlByResCode(gpstRmMod, &stCode);
        return pst != nullptr ? pst->u8Status : 0xFF;
    }
    static uint8_t MgrState(uint32_t u32Mapping)
    {
        OAG_DEV_LIST_S *pst = nullptr;
        if (OAG_Dev_GetDev(u32Mapping, &pst) != 1)
            return 0xFF;
        const uint8_t u8State = pst->u8Status;
        OAG_Dev_ReleaseDev(pst);
        return u8State;
    }
    /* The "Status" column of the channel's row in "device-list" (fixed
     * columns: code, address and MAC, channel, camera channel, status). */
    static std::string ListedStatus(uint8_t u8Mapping)
    {
        const std::string strList = TestRunMt("run oag_mgr device-list 0");
        const std::string strRow = "\n IPC" + std::to_string(u8Mapping) + " ";
        const size_t ulRow = strList.find(strRow);
        if (ulRow == std::string::npos)
            return "no row in: " + strList;
        std::string strCol = strList.substr(ulRow + 2 + 12 + 15 + 15 + 12 + 12, 12);
        strCol.erase(strCol.find_last_not_of(' ') + 1);
        return strCol;
    }
    /* One poll of virtual time, the timers due by then run. */
    void Poll() { oagtest::AdvanceSettled(m_pstMgr->hModHandle, OAG_MGR_POLL_MS); }

    /* The test "media" sends a request to "oag_ctrl" and waits for its
     * answer: type and status, 0xFFFF on a hang. */
    std::pair<uint8_t, uint16_t> MediaAsk(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd)
    {
        VMP_SetReqMsgHead(u16Cmd, ++m_u32Seq, m_pMedia->Id(), m_pstCtrl->u32ModId, m_pMedia->Handle(), pstObj);
        const size_t ulBefore = m_pMedia->CountCmd(u16Cmd);
        EXPECT_EQ(m_pMedia->SendTo(m_pstCtrl->u32ModId, pstObj->pstReqMsg), 0u);
        BP_FreeMsgData(pstObj->pstReqMsg);
        VMP_DestroyMsg(pstObj);
        if (!m_pMedia->WaitCmd(u16Cmd, ulBefore + 1, 30000))
            return {0, 0xFFFF};
        const BP_MSG_HEAD_S stHead = m_pMedia->Head(m_pMedia->IndexOfCmd(u16Cmd, ulBefore));
        return {stHead.u8Type, stHead.u16Status};
    }

    std::unique_ptr<NetNsLab> m_pLab;
    std::string m_strCam;
    uint32_t m_u32ClipFrames = 0;
    FakeModule *m_pMedia = nullptr;
    FakeModule *m_pOnline = nullptr;
    CORE_MOD_S *m_pstCtrl = nullptr;
    CORE_MOD_S *m_pstMgr = nullptr;
    uint32_t m_u32Seq = 0;
};

TEST_F(RoadTest, ClientAddsARtspCameraThatGoesOnlineAndPlaysAWrongPasswordStaysOffline)
{
    /* ---- added with the camera's password: online within two polls ---- */
    const uint64_t u64Start = SYS_ClockMonoMs();
    const std::vector<VMP_RES_CODE_S> vecAdded = Add(1, "s3cret");
    ASSERT_EQ(vecAdded.size(), 1u);
    const VMP_RES_CODE_S stCode = vecAdded[0];
    const uint8_t u8Mapping = stCode.u8MappingChlIndex;
    for (int i = 0; i < 2 && RmState(stCode) != 1; i++) {
        (void)oagtest::WaitFor([&] { return MgrState(u8Mapping) == OAG_DEV_STATE_ONLINE || LoadIdle(u8Mapping); },
                               std::chrono::milliseconds(10000));
        if (MgrState(u8Mapping) != OAG_DEV_STATE_ONLINE)
            Poll();
    }
    ASSERT_TRUE(oagtest::WaitFor([&] { return RmState(stCode) == 1 && LoadIdle(u8Mapping); }))
        << "manager state " << int(MgrState(u8Mapping));
    EXPECT_LE(SYS_ClockMonoMs() - u64Start, 2 * OAG_MGR_POLL_MS);
    EXPECT_EQ(MgrState(u8Mapping), OAG_DEV_STATE_ONLINE);
    ASSERT_TRUE(WaitUntil([&] { return !m_pOnline->Events().empty(); }));
    EXPECT_EQ(m_pOnline->Events().size(), 1u);
    const std::vector<uint32_t> vecMinors = OptLogMinors();
    EXPECT_EQ(std::count(vecMinors.begin(), vecMinors.end(), 304u), 1);
    EXPECT_EQ(std::count(vecMinors.begin(), vecMinors.end(), 305u), 0);
    EXPECT_EQ(ListedStatus(u8Mapping), "1");

    /* ---- the test "media" sets the stream up and starts it ---- */
    const uint64_t u64Mixer = 0x7800000001ull;
    auto *pstSetup = VMP_CreateMediaSetupForIpcMsg(m_pMedia->Id(), nullptr, nullptr);
    pstSetup->stMediaAddr.SetCount(1); /* interleaved: no receive port */
    ASSERT_EQ(VMP_Encode_Req(pstSetup), 0u);
    pstSetup->stMediaAddr.At(0)->stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    memcpy(pstSetup->stMediaAddr.At(0)->stAddr.au8Addr, "\x7f\x00\x00\x01", 4);
    *pstSetup->stResCode.Body() = stCode;
    pstSetup->stStreamIndex.Body()->u32Value = 1;
    pstSetup->stStreamNode.Body()->u32NodeLow = static_cast<uint32_t>(u64Mixer);
    pstSetup->stStreamNode.Body()->u32NodeHigh = static_cast<uint32_t>(u64Mixer >> 32);
    /* the transport real media asks for is the connect type "rm" learned
     * from the base information: interleaved for this camera */
    RM_IPC_ABILITY_S stAbility = {};
    ASSERT_EQ(RM_GetIPCAbility(&stCode, &stAbility), 0u);
    EXPECT_EQ(stAbility.u8ConnType, 1u) << "an interleaved custom RTSP camera reports TCP";
    pstSetup->stTransProtocol.Body()->u32Value = stAbility.u8ConnType;
    pstSetup->stHandle.Body()->u32Value = 900;
    pstSetup->stEnabled.Body()->u32Value = 1;
    const auto [u8SetupType, u16SetupStatus] = MediaAsk(pstSetup, 10001);
    ASSERT_EQ(u8SetupType, BP_MSG_TYPE_RSP_OK) << u16SetupStatus;
    auto *pstStart = VMP_CreateMediaStartForIpcMsg(m_pMedia->Id(), nullptr, nullptr);
    ASSERT_EQ(VMP_Encode_Req(pstStart), 0u);
    *pstStart->stResCode.Body() = stCode;
    pstStart->stHandle.Body()->u32Value = 900;
    const auto [u8StartType, u16StartStatus] = MediaAsk(pstStart, 10002);
    ASSERT_EQ(u8StartType, BP_MSG_TYPE_RSP_OK) << u16StartStatus;
    DRV_SD_MIXER_STATS_S stStats = {};
    EXPECT_TRUE(oagtest::WaitFor(
        [&] {
            return DRV_SDMixerGetStats(u64Mixer, &stStats) &&
                   stStats.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Frames >= m_u32ClipFrames;
        },
        std::chrono::milliseconds(20000)));
    EXPECT_EQ(stStats.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Frames, m_u32ClipFrames) << DRV_SDStreamsText();
    auto *pstStop = VMP_CreateMediaReleaseForIpcMsg(m_pMedia->Id(), nullptr, nullptr);
    ASSERT_EQ(VMP_Encode_Req(pstStop), 0u);
    *pstStop->stResCode.Body() = stCode;
    pstStop->stHandle.Body()->u32Value = 900;
    EXPECT_EQ(MediaAsk(pstStop, 10003).second, 0);

    /* ---- a second channel of the same camera, wrong password: the
     * DESCRIBE is refused and the channel stays offline ---- */
    const std::vector<VMP_RES_CODE_S> vecWrong = Add(2, "wr0ng-pw");
    ASSERT_EQ(vecWrong.size(), 1u);
    const uint8_t u8Wrong = vecWrong[0].u8MappingChlIndex;
    Poll();
    /* A new channel is offline and idle before its load even starts: the
     * refused DESCRIBE is what says the load has run. */
    ASSERT_TRUE(oagtest::WaitFor([&] { return m_pLog->Has("Failed to send describe, url:rtsp://10.78.0.2:8554/cam."); }));
    ASSERT_TRUE(oagtest::WaitFor([&] { return MgrState(u8Wrong) == OAG_DEV_STATE_OFFLINE && LoadIdle(u8Wrong); }))
        << "manager state " << int(MgrState(u8Wrong));
    /* the state reaches rm by message: it may land after the manager's */
    EXPECT_TRUE(oagtest::WaitFor([&] { return RmState(vecWrong[0]) == 2; })) << int(RmState(vecWrong[0]));
    EXPECT_TRUE(oagtest::WaitFor([&] { return ListedStatus(u8Wrong) == "2"; })) << ListedStatus(u8Wrong);
    EXPECT_EQ(m_pOnline->Events().size(), 1u) << "no second online event";
    EXPECT_EQ(MgrState(u8Mapping), OAG_DEV_STATE_ONLINE) << "the first channel is untouched";
    /* no log line carries either password */
    EXPECT_EQ(m_pLog->Count("s3cret"), 0u);
    EXPECT_EQ(m_pLog->Count("wr0ng-pw"), 0u);
}

} // namespace
