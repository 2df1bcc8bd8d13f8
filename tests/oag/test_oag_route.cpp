/*
 * The camera road through the modules: a test "media" module sends 10001,
 * 10002 and 10003 to "oag_ctrl", which routes them to a worker; the worker
 * drives the device API, the live data channel and the RTSP client against
 * gst-rtsp-server, and the driver really receives the clip. Routing,
 * time-outs, busy cameras and the device list's use counts around it.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/cfg/cfg.h"
#include "src/conf/conf_custom_protocol.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"
#include "src/rm/rm_cfg.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "src/vmp_msg/vmp_msg_live.h"
#include "tests/oag/oag_test_env.h"
#include "tests/support/vmp_client.h"

// SetUp calls this before Cfg_Init, so that the camera list record StartModules writes is already
// described when the configuration comes up.
uint32_t CORE_RegCfgRecords();

namespace {

using namespace oagtest;

// The tests spell out the device code "IPC3" and the log lines that carry it, so a different index
// here means changing those strings as well.
constexpr uint8_t kMapping = 3; /* global channel 7 with 4 analog channels */

// Builds one camera list record at 127.0.0.1. The port given here is usually a closed one: the
// stream tests take their address from Online, so a client that used this record's port would fail
// to connect. The login must match the one the test cameras are started with, and the password is
// also the text searched for in the log.
CFG_IPC_INFO_S Camera(uint8_t u8Mapping, uint16_t u16Port, uint8_t u8Protocol = OAG_LINEIN_RTSP)
{
    CFG_IPC_INFO_S st = {};
    // The last byte is the global channel worked out from the mapping index: with 4 analog
    // channels index 3 gives 7 and index 20 gives 24. The cast is needed because a braced list
    // refuses a narrowing conversion.
    st.stResCode = {17, 0, u8Mapping, 0, 1, 0, 0, static_cast<uint8_t>(OAG_PUB_GlobalChlOfMapping(u8Mapping))};
    st.u8Protocol = u8Protocol;
    st.u8IpcIdx = 1;
    snprintf(st.szUserName, sizeof(st.szUserName), "admin");
    snprintf(st.szPassword, sizeof(st.szPassword), "s3cret");
    st.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    // Four address bytes in network order, 127.0.0.1. The rest of the address field stays zero
    // from the initialiser above.
    memcpy(st.stAddr.au8Addr, "\x7f\x00\x00\x01", 4);
    st.u16Port = u16Port;
    return st;
}

// Fixture for the whole road. SetUp brings up the configuration but no modules: each test first
// writes whatever records it needs, then calls StartModules, then Online for a camera that is to
// stream. Requests go out through Send, and answers are collected by m_media.
class RouteTest : public ::testing::Test {
protected:
    // The board description is a parameter, so that a derived fixture can run the same road on a
    // board with other channel counts. It reaches m_root before SetUp runs.
    explicit RouteTest(std::vector<std::string> vecBoard = {"analog_channels = 4", "digital_channels = 16"})
        : m_root(vecBoard)
    {
    }
    void SetUp() override
    {
        // Modules left from an earlier test are cleared first. The clock turns virtual before any
        // module exists, so that the waits of 4 s and 15 s in these tests pass through Advance and
        // not in real time.
        BP_ModResetAll();
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        ASSERT_EQ(CORE_RegCfgRecords(), 0u);
        /* the configuration module registers record 178 in its own part */
        static const CFG_DESC_S s_stCustom = {.u32CfgId = CFG_CUSTOM_PROTOCOL_CMD,
                                              .u32Size = sizeof(CFG_CUSTOM_PROTOCOL_S),
                                              .u32KeyOffset = 0,
                                              .u32KeyLen = 4,
                                              .pDefault = nullptr,
                                              .pszName = "custom_protocol",
                                              .pstCodec = nullptr,
                                              .u32Flags = 0};
        (void)Cfg_RegDesc(&s_stCustom);
        // Comes after both registrations. SetUp runs once for each test, so the record 178
        // descriptor is offered again each time; that call's result is ignored, while a failed
        // initialisation ends the test here.
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
    }
    /* Writes the camera list and brings up the three modules. */
    void StartModules(const std::vector<CFG_IPC_INFO_S> &vecCams)
    {
        // The list structure takes a pointer that is not const, so it gets a local copy of the
        // caller's records. The copy lives until this method returns, well past the Cfg_Set that
        // reads it.
        std::vector<CFG_IPC_INFO_S> vecBuf = vecCams;
        CFG_IPC_LIST_S stList = {static_cast<uint32_t>(vecBuf.size()), vecBuf.data()};
        // Stored before the modules are created, because they load their cameras from this list.
        // Records set later would not be seen by the checks that follow StartModules directly.
        ASSERT_EQ(Cfg_Set(CFG_IPC_LIST_CMD, &stList), 0u);
        m_pstCtrl = Module_OagCtrl_Create("oag_ctrl");
        m_pstMgr = Module_OagMgr_Create("oag_mgr");
        m_pstCommon = Module_OagCommon_Create("oag_common");
        // Registration and start are two separate loops, so that all three modules are registered
        // before the first of them starts.
        for (CORE_MOD_S *pst : {m_pstCtrl, m_pstMgr, m_pstCommon})
            ASSERT_EQ(Module_Reg(pst), 0u);
        for (CORE_MOD_S *pst : {m_pstCtrl, m_pstMgr, m_pstCommon})
            ASSERT_EQ(Module_Start(pst), 0u);
        // The requester comes last, when the router it writes to is already running.
        m_media.Start("media");
    }
    // The order matters: devices and driver streams go first, then the modules are reset, and only
    // after that is the memory of the workers and of the three modules freed. The log is checked
    // at the very end, so that a severe line written during the clean-up fails the test too.
    void TearDown() override
    {
        OAG_Dev_DelAllDev();
        DRV_SDResetAll();
        BP_ModResetAll();
        OAG_Ctrl_FreeSubMods();
        for (CORE_MOD_S *pst : {m_pstCtrl, m_pstMgr, m_pstCommon})
            BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
        Cfg_DeInit();
        SYS_ClockSetMode(SYS_CLOCK_REAL);
        EXPECT_TRUE(m_log.Severe().empty());
    }
    /* The camera manager's part: camera online, RTSP-only device open with
     * its stream address. */
    void Online(uint8_t u8Mapping, const std::string &strURL)
    {
        OAG_DEV_LIST_S *pstDev = nullptr;
        // A get answers 1 when it found the record, unlike the calls around it, where 0 is
        // success. It also takes one use of the record, which the release at the end gives back.
        ASSERT_EQ(OAG_Dev_GetDev(u8Mapping, &pstDev), 1u);
        ASSERT_EQ(OAG_SM_OpenDevice(pstDev->szDevCode, &pstDev->stParam), 0u);
        // make_unique sets the whole structure to zero, so the profiles and fields not written
        // below go to the device as empty.
        auto upBasic = std::make_unique<OAG_DEV_PARAM_S>();
        upBasic->u32StreamNum = 2; /* main and sub stream at the same address */
        // std::ref makes the loop write into the two profiles themselves. A plain braced list
        // would hold copies, and the addresses would be lost.
        for (OAG_STREAM_PROFILE_S &stProf : {std::ref(upBasic->astProfile[0]), std::ref(upBasic->astProfile[1])}) {
            // Both address fields are filled, because the transport in the set-up request decides
            // which one is used and the tests go through UDP as well as TCP.
            snprintf(stProf.szUdpUrl, sizeof(stProf.szUdpUrl), "%s", strURL.c_str());
            snprintf(stProf.szTcpUrl, sizeof(stProf.szTcpUrl), "%s", strURL.c_str());
            stProf.u32Valid = 1;
        }
        ASSERT_EQ(OAG_SM_SetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_BASIC_INFO, 0, upBasic.get()), 0u);
        /* the record keeps them too */
        memcpy(pstDev->stParam.astProfile, upBasic->astProfile, sizeof(upBasic->astProfile));
        // Set last, when the open device and its record both hold the stream addresses, so that a
        // camera marked online can be streamed from.
        OAG_Dev_SetState(pstDev, OAG_DEV_STATE_ONLINE);
        OAG_Dev_ReleaseDev(pstDev);
    }
    // Sends one request and consumes it: the message and its object are both freed here, so the
    // caller must not touch pstObj afterwards. Returns the sequence number the answer has to
    // carry.
    uint32_t Send(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd)
    {
        uint32_t u32Seq = ++m_u32Seq;
        VMP_SetReqMsgHead(u16Cmd, u32Seq, m_media.Id(), m_pstCtrl->u32ModId, m_media.Handle(), pstObj);
        EXPECT_EQ(BP_SendAsyncMsg(m_media.Handle(), m_pstCtrl->u32ModId, pstObj->pstReqMsg), 0u);
        // Read back from the message before it is freed. The send leaves the message with the
        // sender, which is why the free follows here.
        uint32_t u32Sent = pstObj->pstReqMsg->u32SeqNum;
        BP_FreeMsgData(pstObj->pstReqMsg);
        VMP_DestroyMsg(pstObj);
        return u32Sent;
    }
    // Asks for a live stream. A transport of 1 is interleaved over TCP and 0 is UDP, where
    // u16RecvPort is the local port the camera should send to. With bAddr false the receive
    // address is left out, which the refusal test uses.
    uint32_t SendSetup(uint8_t u8Mapping, uint32_t u32Task, uint32_t u32Transport, uint64_t u64Mixer,
                       uint16_t u16RecvPort, bool bAddr = true, uint32_t u32Audio = 1)
    {
        auto *pstObj = VMP_CreateMediaSetupForIpcMsg(m_media.Id(), nullptr, nullptr);
        // The count is set before encoding, because encoding lays out the elements. Their bodies
        // are then filled in place through Body and At, so nothing may be written to them earlier.
        pstObj->stMediaAddr.SetCount(bAddr ? 1 : 0);
        EXPECT_EQ(VMP_Encode_Req(pstObj), 0u);
        *pstObj->stResCode.Body() = {17, 0, u8Mapping, 0, 1, 0, 0,
                                     static_cast<uint8_t>(OAG_PUB_GlobalChlOfMapping(u8Mapping))};
        pstObj->stStreamIndex.Body()->u32Value = 1;
        // The 64-bit mixer number travels as two halves: 0x7700000001 becomes low 1 and high 0x77.
        pstObj->stStreamNode.Body()->u32NodeLow = static_cast<uint32_t>(u64Mixer);
        pstObj->stStreamNode.Body()->u32NodeHigh = static_cast<uint32_t>(u64Mixer >> 32);
        pstObj->stTransProtocol.Body()->u32Value = u32Transport;
        pstObj->stHandle.Body()->u32Value = u32Task;
        pstObj->stEnabled.Body()->u32Value = u32Audio;
        if (bAddr) {
            VMP_MEDIA_ADDR_S *pstAddr = pstObj->stMediaAddr.At(0);
            pstAddr->u16Port = u16RecvPort;
            pstAddr->stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
            memcpy(pstAddr->stAddr.au8Addr, "\x7f\x00\x00\x01", 4);
        }
        return Send(pstObj, 10001);
    }
    // Start and stop carry the same two elements, a resource code and the task number, so they
    // share this sender. The global channel stays 0 here: the mapping index alone has to bring the
    // request to the right worker.
    template <typename T, typename Ctor>
    uint32_t SendTask(Ctor pfnCtor, uint16_t u16Cmd, uint8_t u8Mapping, uint32_t u32Task)
    {
        auto *pstObj = pfnCtor(m_media.Id(), nullptr, nullptr);
        EXPECT_EQ(VMP_Encode_Req(pstObj), 0u);
        *pstObj->stResCode.Body() = {17, 0, u8Mapping, 0, 1, 0, 0, 0};
        pstObj->stHandle.Body()->u32Value = u32Task;
        return Send(pstObj, u16Cmd);
    }
    uint32_t SendStart(uint8_t u8Mapping, uint32_t u32Task)
    {
        return SendTask<VMP_MEDIA_START_FOR_IPC_MSG_S>(VMP_CreateMediaStartForIpcMsg, 10002, u8Mapping, u32Task);
    }
    uint32_t SendStop(uint8_t u8Mapping, uint32_t u32Task)
    {
        return SendTask<VMP_MEDIA_RELEASE_FOR_IPC_MSG_S>(VMP_CreateMediaReleaseForIpcMsg, 10003, u8Mapping, u32Task);
    }
    void Advance(uint32_t u32Ms) { AdvanceSettled(m_media.Handle(), u32Ms); }

    // Declared first, so it is built before the log trap and the collector and destroyed after
    // them.
    TestRoot m_root;
    LogTrap m_log;
    Collector m_media;
    CORE_MOD_S *m_pstCtrl = nullptr, *m_pstMgr = nullptr, *m_pstCommon = nullptr;
    uint32_t m_u32Seq = 0;
};

// Workers are numbered from 1. The index is the remainder of mapping by count, with a remainder of
// 0 standing for the last worker: 9 of 8 gives 1, 8 of 8 gives 8, 255 of 8 gives 7. A count of 0
// gives 0, meaning no worker.
TEST(RouteRule, WorkerIndexByMappingAndCount)
{
    struct Case {
        uint8_t u8Mapping;
        uint32_t u32N;
        uint32_t u32Worker;
    };
    const Case astCases[] = {{1, 8, 1}, {9, 8, 1}, {8, 8, 8}, {0, 8, 8}, {3, 4, 3}, {5, 4, 1},
                             {0, 4, 4}, {255, 8, 7}, {3, 1, 1}, {3, 0, 0}};
    for (const Case &st : astCases)
        EXPECT_EQ(OAG_Ctrl_WorkerOf(st.u8Mapping, st.u32N), st.u32Worker) << int(st.u8Mapping) << "/" << st.u32N;
    uint32_t u32Num = 0;
    const OAG_ROUTE_ROW_S *pstRows = OAG_Ctrl_RouteRows(&u32Num);
    // One counter for each kind of route, indexed by the kind itself. The totals below add up to
    // 75 rows, so a row added to the table or moved to another route has to be counted here too.
    uint32_t au32Per[3] = {};
    for (uint32_t i = 0; i < u32Num; i++)
        au32Per[pstRows[i].enRoute]++;
    EXPECT_EQ(au32Per[OAG_ROUTE_WORKER], 51u);
    EXPECT_EQ(au32Per[OAG_ROUTE_MGR], 12u);
    EXPECT_EQ(au32Per[OAG_ROUTE_COMMON], 12u);
}

// Runs set-up, start, full reception and stop twice on the same device, first interleaved and then
// over UDP. The second round works only if the stop of the first left the stream slot empty, which
// the end of the loop checks.
TEST_F(RouteTest, LiveStreamFromGstThroughTheRouter)
{
    StartModules({Camera(kMapping, VmpClosedPort())});
    // With 8 workers, mapping index 3 is served by worker 3.
    EXPECT_EQ(OAG_Ctrl_GetSubModNum(), 8u);
    struct Case {
        const char *pszName;
        uint32_t u32Transport;
        ClipKind enClip; /* over UDP a clip without audio: an audio stream never set up stalls the server's pipeline */
    };
    for (const Case &stCase : {Case{"interleaved", 1, CLIP_H264_PCMU}, Case{"udp", 0, CLIP_H264}}) {
        SCOPED_TRACE(stCase.pszName);
        const Clip &stClip = GetClip(stCase.enClip);
        Peer camera({TestBinary("tests/support/nvr_gst_rtsp_camera"), "--user", "admin", "--password", "s3cret",
                     "--digest", "/cam", stClip.strLaunch},
                    m_root.Dir());
        Online(kMapping, "rtsp://127.0.0.1:" + std::to_string(camera.Port()) + "/cam");
        // Each round has its own mixer, 0x7700000001 for TCP and 0x7700000000 for UDP, and its own
        // task number, 501 or 500, so frames of one round cannot count for the other.
        uint64_t u64Mixer = 0x7700000000ull + stCase.u32Transport;
        uint16_t u16Port = 0;
        // The receiving ports must exist before the request is built, because the request carries
        // the port number. Over TCP the media shares the connection and the port stays 0.
        if (stCase.u32Transport == 0) {
            u16Port = OpenUdpPair(u64Mixer);
            ASSERT_NE(u16Port, 0);
        }
        uint32_t u32Seq = SendSetup(kMapping, 500 + stCase.u32Transport, stCase.u32Transport, u64Mixer, u16Port, true,
                                    stCase.u32Transport); /* audio only over TCP: UDP shares one port pair */
        MsgPtr pRsp = m_media.Wait(10001);
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u32SeqNum, u32Seq);
        ASSERT_EQ(pRsp->u8Type, BP_MSG_TYPE_RSP_OK) << pRsp->u16Status;
        {
            auto *pstObj = VMP_CreateMediaSetupForIpcMsg(0, nullptr, nullptr);
            // The object is born with a request message of its own. It is kept aside before the
            // received answer is attached, and freed by itself below; the answer goes on belonging
            // to pRsp.
            BP_MSG_HEAD_S *pstOwn = pstObj->pstReqMsg;
            VMP_CreateRspMsg(pstObj, pRsp.get());
            ASSERT_EQ(VMP_Decode_Rsp(pstObj), 0u);
            ASSERT_EQ(pstObj->stRspMediaAddr.Count(), 1u);
            EXPECT_EQ(pstObj->stRspMediaAddr.At(0)->u8Kind, 3);
            EXPECT_EQ(pstObj->stRspMediaAddr.At(0)->u16Port, camera.Port());
            const VMP_MEDIA_DESC_S *pstDesc = pstObj->stMediaDesc.Body();
            // ParamB holds the SPS and ParamA the PPS, the reverse of the order in which the two
            // are usually named.
            EXPECT_EQ(std::vector<uint8_t>(pstDesc->au8ParamB, pstDesc->au8ParamB + pstDesc->u32ParamBLen),
                      stClip.vecSps);
            EXPECT_EQ(std::vector<uint8_t>(pstDesc->au8ParamA, pstDesc->au8ParamA + pstDesc->u32ParamALen),
                      stClip.vecPps);
            BP_FreeMsgData(pstOwn);
            VMP_DestroyMsg(pstObj);
        }
        u32Seq = SendStart(kMapping, 500 + stCase.u32Transport);
        MsgPtr pStart = m_media.Wait(10002);
        ASSERT_NE(pStart, nullptr);
        EXPECT_EQ(pStart->u32SeqNum, u32Seq);
        EXPECT_EQ(pStart->u16Status, 0);
        DRV_SD_MIXER_STATS_S stStats = {};
        EXPECT_TRUE(WaitFor(
            [&] {
                return DRV_SDMixerGetStats(u64Mixer, &stStats) &&
                       stStats.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Frames >= stClip.u32VideoFrames;
            },
            std::chrono::milliseconds(20000)));
        // The wait above ends at the expected count or more; the exact comparison then also
        // catches frames delivered twice.
        EXPECT_EQ(stStats.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Frames, stClip.u32VideoFrames) << DRV_SDStreamsText();
        // Kept before the stop, because the statistics are the place the test learns the
        // descriptor from. A negative value means there is no connection to probe, and the check
        // below is skipped.
        int32_t s32Fd = stStats.s32Fd;
        SendStop(kMapping, 500 + stCase.u32Transport);
        MsgPtr pStop = m_media.Wait(10003);
        ASSERT_NE(pStop, nullptr);
        EXPECT_EQ(pStop->u16Status, 0);
        if (s32Fd >= 0) {
            EXPECT_EQ(DRV_SDSocketWrite(s32Fd, "x", 1), 102u); /* the driver closed the connection */
        }
        OAG_DEV_LIST_S *pstDev = nullptr;
        ASSERT_EQ(OAG_Dev_GetDev(kMapping, &pstDev), 1u);
        EXPECT_EQ(pstDev->astStream[0].u32StreamCount, 0u);
        EXPECT_EQ(pstDev->astStream[0].lHandle, -1);
        OAG_Dev_ReleaseDev(pstDev);
    }
    /* no log line carries the camera's password */
    EXPECT_EQ(m_log.Count("s3cret"), 0u);
}

TEST_F(RouteTest, RefusalsAndTimeOuts)
{
    const Clip &stClip = GetClip(CLIP_H264);
    // The camera expects the password "other" while the record says "s3cret", so its DESCRIBE is
    // refused however often it is repeated. The refusals before that part do not depend on the
    // login.
    Peer camera({TestBinary("tests/support/nvr_gst_rtsp_camera"), "--user", "admin", "--password", "other",
                 "--digest", "--log-answers", "/cam", stClip.strLaunch},
                m_root.Dir());
    StartModules({Camera(kMapping, VmpClosedPort())});
    Online(kMapping, "rtsp://127.0.0.1:" + std::to_string(camera.Port()) + "/cam");

    /* no IE 501: refused as missing input */
    SendSetup(kMapping, 1, 1, 1, 0, false);
    MsgPtr pRsp = m_media.Wait(10001);
    ASSERT_NE(pRsp, nullptr);
    EXPECT_EQ(pRsp->u16Status, 101);
    /* unknown task */
    SendStart(kMapping, 77);
    pRsp = m_media.Wait(10002);
    ASSERT_NE(pRsp, nullptr);
    EXPECT_EQ(pRsp->u16Status, OAG_E_NO_LIVE_TASK);
    SendStop(kMapping, 77);
    pRsp = m_media.Wait(10003);
    ASSERT_NE(pRsp, nullptr);
    EXPECT_EQ(pRsp->u16Status, OAG_E_NO_LIVE_TASK);
    /* a channel without a camera */
    SendSetup(9, 2, 1, 2, 0);
    pRsp = m_media.Wait(10001);
    ASSERT_NE(pRsp, nullptr);
    EXPECT_EQ(pRsp->u16Status, 112);

    /* wrong password: the camera answers 401 twice, the client gives up
     * and answers the request at once with the refusal, the clock
     * standing (not left to the router's 15 s time-out), and only once */
    const size_t ulConns = m_log.Count("create rtsp conn suc");
    SendSetup(kMapping, 3, 1, 3, 0);
    // A count above the one taken before the request shows that a new connection was made for it,
    // so the two 401 lines belong to this attempt.
    ASSERT_TRUE(WaitFor([&] { return m_log.Count("create rtsp conn suc") > ulConns; }));
    ASSERT_TRUE(camera.WaitLines("ANSWER 401", 2)) << camera.Out();
    pRsp = m_media.Wait(10001);
    ASSERT_NE(pRsp, nullptr);
    EXPECT_EQ(pRsp->u8Type, BP_MSG_TYPE_RSP_FAIL);
    EXPECT_EQ(pRsp->u16Status, OAG_RTSP_E_SDP);
    Advance(15000);
    // Waits 50 ms of real time after the virtual clock has passed the router's time-out: a second
    // answer to the same request would turn up here.
    EXPECT_EQ(m_media.Wait(10001, std::chrono::milliseconds(50)), nullptr);

    /* a command without IE 5 or IE 6 is refused at once */
    auto *pstObj = VMP_CreateMediaReleaseForIpcMsg(m_media.Id(), nullptr, nullptr);
    // A bare message replaces the encoded one, so the request arrives with no elements at all. The
    // encoded message is freed first, and Send frees the bare one.
    BP_MSG_HEAD_S *pstBare = nullptr;
    ASSERT_EQ(BP_AllocMsgData(m_media.Id(), &pstBare), 0u);
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = pstBare;
    Send(pstObj, 10003);
    pRsp = m_media.Wait(10003);
    ASSERT_NE(pRsp, nullptr);
    EXPECT_EQ(pRsp->u16Status, 112);
}

TEST_F(RouteTest, BusyCameraAnswers108AfterFourSeconds)
{
    StartModules({Camera(kMapping, VmpClosedPort())});
    Online(kMapping, "rtsp://127.0.0.1:" + std::to_string(VmpClosedPort()) + "/cam");
    std::timed_mutex *pmtx = OAG_SM_GetDevMutex("IPC3");
    // Taken only after Online, whose own open needs this same mutex. From here on the camera looks
    // busy to the worker and to a direct open.
    pmtx->lock();
    /* Moves virtual time in small steps until fnDone; returns the time
     * moved. The camera's 20 try-locks 200 ms apart cannot give up before
     * 4000 ms have passed. */
    auto fnRunUntil = [this](const std::function<bool()> &fnDone) {
        uint32_t u32Moved = 0;
        // The cap of 20000 ms ends the loop when nothing ever answers, so the test fails on its
        // checks and does not hang.
        while (!fnDone() && u32Moved < 20000) {
            Advance(20);
            u32Moved += 20;
        }
        return u32Moved;
    };
    SendSetup(kMapping, 5, 1, 5, 0);
    MsgPtr pRsp;
    // Each step gives the answer 2 ms of real time to come in. An answer noticed late adds virtual
    // time already moved, so the lower bound of 4000 ms is exact and the upper one of 8000 ms is
    // loose.
    uint32_t u32Moved = fnRunUntil([&] { return (pRsp = m_media.Wait(10001, std::chrono::milliseconds(2))) != nullptr; });
    ASSERT_NE(pRsp, nullptr);
    EXPECT_EQ(pRsp->u16Status, 108);
    EXPECT_GE(u32Moved, 4000u);
    EXPECT_LT(u32Moved, 8000u);
    /* the open of a busy camera answers 100 */
    OAG_DEV_PARAM_S stParam = {};
    stParam.u8AccessType = OAG_LINEIN_RTSP;
    // 0xFFFFFFFF stands for "not returned yet" and is none of the results expected here.
    std::atomic<uint32_t> u32Open{0xFFFFFFFF};
    // Needs a thread of its own: the open waits for virtual time to pass, and it is this test's
    // thread that moves it.
    std::thread thr([&] { u32Open = OAG_SM_OpenDevice("IPC3", &stParam); });
    u32Moved = fnRunUntil([&] { return u32Open.load() != 0xFFFFFFFF; });
    EXPECT_EQ(u32Open.load(), 100u);
    EXPECT_GE(u32Moved, 4000u);
    // Joined while the mutex is still held, so the open cannot succeed late. The unlock then
    // happens on the thread that locked, as std::timed_mutex requires.
    thr.join();
    pmtx->unlock();
}

TEST_F(RouteTest, DeviceListLoadAndUseCounts)
{
    // Indexes 0 and 21 lie just outside what the board's 4 + 16 channels allow, and 20 just
    // inside. The skipped records must not keep the one after them from loading.
    StartModules({Camera(kMapping, VmpClosedPort()), Camera(0, VmpClosedPort()), Camera(21, VmpClosedPort()),
                  Camera(20, VmpClosedPort())});
    EXPECT_TRUE(m_log.Has("Skip ipc record with mapping index 0"));
    EXPECT_TRUE(m_log.Has("Skip ipc record with mapping index 21"));
    OAG_DEV_LIST_S *pstDev = nullptr;
    ASSERT_EQ(OAG_Dev_GetDev(20, &pstDev), 1u);
    EXPECT_STREQ(pstDev->szDevCode, "IPC20");
    EXPECT_EQ(pstDev->stResCode.u8ChlID, 24); /* global = mapping + 4 */
    OAG_Dev_ReleaseDev(pstDev);
    EXPECT_EQ(OAG_Dev_GetDev(21, &pstDev), 0u);

    /* at 255 uses a get is refused rather than handing out an uncounted record */
    std::vector<OAG_DEV_LIST_S *> vecHeld;
    // Each successful get is held without a release, so the count climbs until the get refuses:
    // 254 held here and 1 of the table make 255.
    while (OAG_Dev_GetDev(kMapping, &pstDev) == 1)
        vecHeld.push_back(pstDev);
    EXPECT_EQ(vecHeld.size(), 254u); /* the table holds one use */
    EXPECT_TRUE(m_log.Has("The usingCount is reach 255!!  Device:IPC3"));
    for (OAG_DEV_LIST_S *pst : vecHeld)
        OAG_Dev_ReleaseDev(pst);

    /* concurrent get and release while the record is deleted: the last
     * release frees it once (AddressSanitizer checks) */
    std::atomic<bool> bStop{false};
    std::vector<std::thread> vecThr;
    for (int t = 0; t < 4; t++) {
        vecThr.emplace_back([&] {
            while (!bStop) {
                OAG_DEV_LIST_S *pst = nullptr;
                if (OAG_Dev_GetDev(kMapping, &pst) == 1) {
                    // Reads the record while the use is held, so that a record freed too early
                    // would be touched here.
                    EXPECT_STREQ(pst->szDevCode, "IPC3");
                    OAG_Dev_ReleaseDev(pst);
                } else {
                    return;
                }
            }
        });
    }
    std::this_thread::yield();
    // Takes the record out of the list while the threads may still hold uses. Later gets answer 0,
    // which also ends a thread's loop before bStop is seen.
    OAG_Dev_DelDev(kMapping);
    bStop = true;
    for (auto &thr : vecThr)
        thr.join();
    EXPECT_EQ(OAG_Dev_GetDev(kMapping, &pstDev), 0u);
    /* A second delete of the index finds nothing and says so; the sweep of
     * all entries passes empty ones in silence. */
    EXPECT_EQ(m_log.Count("Failed to find the device channelIndex:[3]."), 0u);
    OAG_Dev_DelDev(kMapping);
    EXPECT_TRUE(m_log.HasText("Failed to find the device channelIndex:[3]."));
    OAG_Dev_DelAllDev();
    // Still 1 after the sweep: the single line came from the second delete of index 3.
    EXPECT_EQ(m_log.Count("Failed to find the device channelIndex:["), 1u);
}

// A protocol number in a camera record points to a user-defined protocol. Type 4 with transport 0
// or 1 is loaded; type 3 and transport 2 are each refused with a log line of their own, and so is
// a number without a record. All the records are written before StartModules, which reads them.
TEST_F(RouteTest, UserDefinedRtspProtocolGivesPortAndStreamAddresses)
{
    struct Case {
        uint32_t u32No, u32Type, u32Transport;
        bool bLoaded; /* the protocol's values reached the record */
    };
    const Case astCases[] = {{120, 4, 1, true}, {121, 4, 0, true}, {122, 3, 1, false}, {123, 4, 2, false}};
    std::vector<CFG_IPC_INFO_S> vecCams;
    uint8_t u8Mapping = 1;
    for (const Case &st : astCases) {
        CFG_CUSTOM_PROTOCOL_S stProto = {};
        stProto.u32ProtocolNo = st.u32No;
        stProto.u32MainEnable = 1;
        stProto.u32SubEnable = 1;
        stProto.u32ProtocolType = st.u32Type;
        stProto.u32Transport = st.u32Transport;
        // The checks below call VmpClosedPort again for the expected value, so they rely on it
        // giving the same port each time.
        stProto.u16Port = VmpClosedPort();
        snprintf(stProto.szMainPath, sizeof(stProto.szMainPath), "live/main");
        snprintf(stProto.szSubPath, sizeof(stProto.szSubPath), "live/sub");
        ASSERT_EQ(Cfg_Set(CFG_CUSTOM_PROTOCOL_CMD, &stProto), 0u);
        vecCams.push_back(Camera(u8Mapping++, VmpClosedPort(), static_cast<uint8_t>(st.u32No)));
    }
    vecCams.push_back(Camera(u8Mapping, VmpClosedPort(), 130)); /* no record 178 for it */
    StartModules(vecCams);
    for (uint8_t i = 0; i < 4; i++) {
        const Case &st = astCases[i];
        SCOPED_TRACE(st.u32No);
        OAG_DEV_LIST_S *pstDev = nullptr;
        ASSERT_EQ(OAG_Dev_GetDev(i + 1u, &pstDev), 1u);
        const OAG_DEV_PARAM_S &stParam = pstDev->stParam;
        if (st.bLoaded) {
            EXPECT_EQ(stParam.u8AccessType, OAG_LINEIN_RTSP);
            EXPECT_EQ(stParam.u16RtspPort, VmpClosedPort());
            EXPECT_EQ(stParam.u32RtspTransport, st.u32Transport);
            EXPECT_EQ(stParam.u32StreamUrlNum, 2u);
            // The transport picks the field that holds the address. The configured path
            // "live/main" has no leading slash, and the expected address shows that one is added.
            const char *pszMain = st.u32Transport == 0 ? stParam.astProfile[0].szUdpUrl : stParam.astProfile[0].szTcpUrl;
            const char *pszSub = st.u32Transport == 0 ? stParam.astProfile[1].szUdpUrl : stParam.astProfile[1].szTcpUrl;
            EXPECT_EQ(std::string(pszMain), "rtsp://127.0.0.1:" + std::to_string(VmpClosedPort()) + "/live/main");
            EXPECT_EQ(std::string(pszSub), "rtsp://127.0.0.1:" + std::to_string(VmpClosedPort()) + "/live/sub");
        } else {
            // A refused protocol does not remove the camera: its record exists, but without any
            // stream address.
            EXPECT_EQ(stParam.u32StreamUrlNum, 0u);
        }
        OAG_Dev_ReleaseDev(pstDev);
    }
    EXPECT_TRUE(m_log.Has("Invalid protocol type:3."));
    EXPECT_TRUE(m_log.Has("Invalid transport type:2."));
    EXPECT_TRUE(m_log.Has("Failed to get custom protocol cfg, ProtocolType:130."));
}

/* Describe, play speed, record query and forced I-frame through the router. */
TEST_F(RouteTest, WorkerQueriesAnswerOrStaySilent)
{
    const Clip &stClip = GetClip(CLIP_H264_PCMU);
    Peer camera({TestBinary("tests/support/nvr_gst_rtsp_camera"), "/cam", stClip.strLaunch}, m_root.Dir());
    StartModules({Camera(kMapping, VmpClosedPort())});
    const std::string strURL = "rtsp://127.0.0.1:" + std::to_string(camera.Port()) + "/cam";
    Online(kMapping, strURL);
    auto fnRes = [](uint8_t u8Mapping) {
        return VMP_RES_CODE_S{17, 0, u8Mapping, 0, 1, 0, 0, static_cast<uint8_t>(OAG_PUB_GlobalChlOfMapping(u8Mapping))};
    };

    /* describe: the record of the mapping index, its second stream's
     * address; a camera without a back channel is answered 112 */
    for (uint8_t u8Mapping : {kMapping, uint8_t{9}}) {
        auto *pstObj = VMP_CreateMediaDescribeMsg(m_media.Id(), nullptr, nullptr);
        ASSERT_EQ(VMP_Encode_Req(pstObj), 0u);
        *pstObj->stResCode.Body() = fnRes(u8Mapping);
        Send(pstObj, 10046);
        MsgPtr pRsp = m_media.Wait(10046);
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u8Type, BP_MSG_TYPE_RSP_FAIL);
        // Index 3 is found but its describe fails, hence 112; index 9 has no device, hence 108.
        EXPECT_EQ(pRsp->u16Status, u8Mapping == kMapping ? 112 : 108);
    }
    EXPECT_TRUE(m_log.Has("Failed to get describe info(url:" + strURL + ")."));
    EXPECT_TRUE(m_log.Has("Failed to find dev(chl:9), bIsFindNode is: 0."));

    /* play speed: unknown task 51000; a camera stream looks up HA server 0: 108, the context stays */
    auto fnSpeed = [&](uint32_t u32Task) {
        auto *pstObj = VMP_CreatePlaySpeedFwdInnMsg(m_media.Id(), nullptr, nullptr);
        EXPECT_EQ(VMP_Encode_Req(pstObj), 0u);
        *pstObj->stResCode.Body() = fnRes(kMapping);
        pstObj->stHandle.Body()->u32Value = u32Task;
        pstObj->stSpeed.Body()->u32Speed = 2;
        Send(pstObj, 11043);
        MsgPtr pRsp = m_media.Wait(11043);
        // No answer at all becomes 0xFFFF, a status none of the callers expects, so the comparison
        // fails without reading a null message.
        return pRsp != nullptr ? pRsp->u16Status : 0xFFFF;
    };
    EXPECT_EQ(fnSpeed(41), OAG_E_NO_LIVE_TASK);
    // Set up but not started: the context exists from the set-up on, which is enough for the speed
    // request to get past the task check.
    SendSetup(kMapping, 42, 1, 0x4200000000ull, 0, true, 0);
    MsgPtr pSetup = m_media.Wait(10001);
    ASSERT_NE(pSetup, nullptr);
    ASSERT_EQ(pSetup->u16Status, 0);
    EXPECT_EQ(fnSpeed(42), 108);
    EXPECT_TRUE(m_log.Has("Failed to adjust play speed."));
    SendStop(kMapping, 42);
    MsgPtr pStop = m_media.Wait(10003);
    ASSERT_NE(pStop, nullptr);
    EXPECT_EQ(pStop->u16Status, 0); /* the context was still there */

    /* record query: each road names its failure; none answers 0 */
    struct Case {
        uint8_t u8Mapping;
        bool bHA;
        const char *pszLog;
    };
    const Case astCases[] = {
        {kMapping, false, "Failed to query record start time, DevCode is: IPC3."}, /* RTSP-only: no recordings */
        {9, false, "Failed to find device by chlIndex:9."},
        {kMapping, true, "Failed to get HA server[ID:4]."},
    };
    for (const Case &st : astCases) {
        SCOPED_TRACE(st.pszLog);
        auto *pstObj = VMP_CreateAnrQueryRecInnerMsg(m_media.Id(), nullptr, nullptr);
        // Presence is chosen before encoding, which lays out only the elements marked present. The
        // server number can then be written into its body.
        pstObj->stServId.u32Present = st.bHA ? 1 : 0;
        pstObj->stHostId.u32Present = st.bHA ? 1 : 0;
        ASSERT_EQ(VMP_Encode_Req(pstObj), 0u);
        *pstObj->stResCode.Body() = fnRes(st.u8Mapping);
        *pstObj->stTimeRange.Body() = {1000, 2000};
        if (st.bHA)
            pstObj->stServId.Body()->u32ServId = 4;
        Send(pstObj, 11025);
        MsgPtr pRsp = m_media.Wait(11025);
        ASSERT_NE(pRsp, nullptr);
        // The status is the same on all three roads, so the log line is what tells which one was
        // taken.
        EXPECT_EQ(pRsp->u16Status, 102);
        EXPECT_TRUE(m_log.Has(st.pszLog));
    }

    /* forced I-frame: tried on the camera's device channel (an RTSP-only
     * one has none: 102), never answered, not even by the router's time-out */
    auto *pstObj = VMP_CreateForceIframeMsg(m_media.Id(), nullptr, nullptr);
    ASSERT_EQ(VMP_Encode_Req(pstObj), 0u);
    *pstObj->stResCode.Body() = fnRes(kMapping);
    pstObj->stStreamIndex.Body()->u32Value = 2;
    Send(pstObj, 1715);
    EXPECT_TRUE(WaitFor([&] { return m_log.Has("Failed to force i frame [device code:IPC3, channel index:1]."); }));
    // Time moves only after the worker's log line shows that the request was handled. Passing the
    // router's forward time-out then proves that no failure is sent on its behalf either.
    Advance(OAG_CTRL_FORWARD_TIMEOUT_MS + 1000);
    EXPECT_EQ(m_media.Wait(1715, std::chrono::milliseconds(100)), nullptr);
}

// A board without any channel, so the router has no workers to hand requests to.
class NoChannelTest : public RouteTest {
protected:
    NoChannelTest() : RouteTest({"analog_channels = 0", "digital_channels = 0"}) {}
};

// With no worker the router must answer by itself and at once, as the clock is not moved here. The
// empty camera list is still written, with a count of 0.
TEST_F(NoChannelTest, WorkerRequestsAnswer112)
{
    StartModules({});
    EXPECT_EQ(OAG_Ctrl_GetSubModNum(), 0u);
    SendStop(1, 1);
    MsgPtr pRsp = m_media.Wait(10003);
    ASSERT_NE(pRsp, nullptr);
    EXPECT_EQ(pRsp->u8Type, BP_MSG_TYPE_RSP_FAIL);
    EXPECT_EQ(pRsp->u16Status, 112);
}

} // namespace
