/*
 * The module "vod" in-process behind the real gateway and user module,
 * over 20 s of channel 1 recorded by the store: a record search through
 * the client, the describe's parameter sets, a network open over UDP that
 * ffmpeg receives into a file ffprobe reads, play control with the
 * positions it reports, sessions of another login, the play-code and
 * ability tables, replay URLs and the end-of-range notification; and two
 * minutes of the gst-rtsp-server camera end to end.
 */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <mutex>
#include <tuple>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_stor.h"
#include "platform/drv/drv_stor_lock.h"
#include "platform/drv/drv_vod.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_path.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/stor/stor_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "src/vod/vod_internal.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/net/admin_login.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/stor/stor_feeder.h"
#include "tests/support/ps_check.h"
#include "tests/support/test_process.h"
#include "tests/vod/vod_reader.h"

namespace {

constexpr int64_t kT0 = 1797000000;
constexpr uint64_t kMixer = 0x5300;
constexpr uint32_t kWaitMs = 5000;

VMP_RES_CODE_S Cam(uint8_t u8Chl)
{
    VMP_RES_CODE_S st{};
    st.u8DevType = 17;
    st.u8MappingChlIndex = u8Chl;
    st.u8ResType = 1;
    st.u8ChlID = u8Chl;
    return st;
}

VMP_U32_S U32(uint32_t u32)
{
    return VMP_U32_S{u32};
}

/* Holds a module's dispatcher from construction to Release: what reaches
 * the module meanwhile queues up behind the hold, in order. */
class DispatcherHold {
public:
    explicit DispatcherHold(uint32_t hMod) : m_hMod(hMod)
    {
        EXPECT_EQ(0u, BP_ModPost(hMod, &DispatcherHold::Hold, this));
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lk(m_mtx);
            return m_bHeld;
        }));
    }
    ~DispatcherHold() { Release(); }
    DispatcherHold(const DispatcherHold &) = delete;
    DispatcherHold &operator=(const DispatcherHold &) = delete;
    /* Items waiting behind the hold. */
    uint32_t Queued() const { return BP_ModQueueDepth(m_hMod); }
    void Release()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_bGo = true;
        m_cv.notify_all();
    }

private:
    static void Hold(void *pv)
    {
        auto *p = static_cast<DispatcherHold *>(pv);
        std::unique_lock<std::mutex> lk(p->m_mtx);
        p->m_bHeld = true;
        p->m_cv.wait(lk, [&] { return p->m_bGo; });
    }
    uint32_t m_hMod;
    std::mutex m_mtx;
    std::condition_variable m_cv;
    bool m_bHeld = false, m_bGo = false;
};

class VodModule : public AdapterEnv {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, STOR_CfgDescs, CONF_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        SYS_BoardSet("disks", "1");
        SYS_BoardSet("disk0.size_mb", "256");
        SYS_BoardSet("max_playback", "4");
        SYS_BoardSet("stor_segment_s", m_pszSegment);
        DRV_SRReset();
        SYS_ClockSetRealTime(kT0);
        ASSERT_NO_FATAL_FAILURE(Record());
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        m_pstVod = Module_Vod_Create("vod");
        ASSERT_NE(nullptr, m_pstVod);
        ASSERT_EQ(0u, Module_Reg(m_pstVod));
        ASSERT_EQ(0u, Module_Start(m_pstVod));
        StartGateway();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        m_u32Login = TestAdminLogin(&m_stClient, kWaitMs);
        ASSERT_NE(0u, m_u32Login);
        VmpFrame stBind;
        ASSERT_TRUE(m_stClient.Bind(m_u32Login, &stBind, kWaitMs));
    }
    void TearDown() override
    {
        m_stClient.Close();
        StopGateway();
        if (m_pstVod != nullptr)
            (void)Module_DeInit(m_pstVod);
        DRV_VodReset();
        DRV_SRReset();
        AdapterEnv::TearDown();
        /* The store's pump thread never ends: on a virtual clock it stays
         * asleep instead of running into the process's exit. */
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        USER_ResetForTest();
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstVod, __FILE__, __LINE__);
        for (int s32 : m_vecFds)
            close(s32);
    }
    /* The camera whose RTP is recorded. */
    virtual const StorClip &Source() { return StorClipGet(m_pRoot->Dir()); }
    /* u32Ms of a channel from the platform's time: by default m_u32RecordMs
     * (20 s) of channel 1 from kT0. */
    void Record(uint8_t u8Chl = 1, uint32_t u32Ms = 0)
    {
        DRV_SRSourceSet(u8Chl, 1, kMixer);
        const StorClip &stClip = Source();
        ASSERT_FALSE(stClip.vecPkts.empty());
        StorFeeder stFeed(stClip, kMixer);
        SR_STREAM_INFO_S st{};
        snprintf(st.szResCode, sizeof(st.szResCode), "001");
        st.u8ChanType = DRV_SR_TYPE_CAM_MAIN;
        st.u8ChanId = static_cast<uint8_t>(u8Chl - 1);
        st.u64RecType = 0x80;
        st.u32Whence = 1;
        ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_SETUP_STREAM, &st, sizeof(st)));
        ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_START_STREAM, &st, sizeof(st)));
        stFeed.Play(u32Ms != 0 ? u32Ms : m_u32RecordMs);
        ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_STOP_STREAM, &st, sizeof(st)));
        DRV_SRSourceSet(u8Chl, 1, 0);
    }
    VmpRequest Req(uint16_t u16Cmd)
    {
        return VmpRequest(u16Cmd, m_stClient.NextSeq()).UserLog(m_u32Login, "admin", "127.0.0.1");
    }
    /* The answer; the clock moves on while the module waits for it (the
     * search waits 50 ms for the flushed recording). */
    VmpFrame Call(const VmpRequest &stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Send(stReq));
        for (int i = 0; i < 50; i++) {
            if (m_stClient.WaitResponse(stReq.Seq(), &stRsp, 100))
                return stRsp;
            if (SYS_ClockWaiterCount() != 0)
                SYS_ClockAdvance(50);
        }
        ADD_FAILURE() << "no answer to " << stReq.Command();
        return stRsp;
    }
    /* A request from another module (the RTSP server's describe has no
     * route from clients): its answer. */
    VmpFrame ModuleCall(const VmpRequest &stReq)
    {
        if (m_pRtsp == nullptr)
            m_pRtsp = &AddModule("rtsp_test", FakeModule::Mode::Answer);
        const std::vector<uint8_t> vec = stReq.Bytes();
        BP_MSG_HEAD_S *pstReq = nullptr;
        VmpFrame stFrame;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pRtsp->Id(), static_cast<uint32_t>(vec.size()), &pstReq));
        if (pstReq == nullptr)
            return stFrame;
        memcpy(pstReq, vec.data(), vec.size());
        BP_MSG_HEAD_S *pstRsp = nullptr;
        EXPECT_EQ(0u, BP_SendSyncMsg(m_pRtsp->Handle(), m_pstVod->u32ModId, pstReq, 5, &pstRsp));
        BP_FreeMsgData(pstReq);
        if (pstRsp != nullptr) {
            EXPECT_TRUE(VmpParseFrame(reinterpret_cast<const uint8_t *>(pstRsp),
                                      sizeof(BP_MSG_HEAD_S) + BP_MsgContentLen(pstRsp), &stFrame));
            BP_FreeMsgData(pstRsp);
        }
        return stFrame;
    }
    /* A UDP socket of the test on loopback. */
    int Udp(uint16_t *pu16Port)
    {
        const int s32Fd = StorUdpSocket(pu16Port);
        m_vecFds.push_back(s32Fd);
        return s32Fd;
    }
    /* A stream socket pair standing for an RTSP client's connection: [0]
     * the server's end, [1] the client's (closed with the fixture). */
    bool RtspSockets(int as32[2])
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, as32) != 0)
            return false;
        m_vecFds.push_back(as32[0]);
        m_vecFds.push_back(as32[1]);
        return true;
    }
    /* stReq (its head and IE 2) made the RTSP server's interleaved set-up
     * of channel 1 between the times, on the server's end s32Fd. */
    static VmpRequest RtspSetup(VmpRequest stReq, int s32Fd, uint32_t u32Begin, uint32_t u32End)
    {
        VMP_MEDIA_ADDR_S stAddr{};
        EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr));
        VMP_RECORD_FILE_S stFile{};
        stFile.u32BeginTime = u32Begin;
        stFile.u32EndTime = u32End;
        return stReq.Ie(VMP_IE_RES_CODE, Cam(1))
            .Ie(502, U32(2))
            .Ie(501, stAddr)
            .Ie(510, stFile)
            .Ie(5016, U32(static_cast<uint32_t>(s32Fd)))
            .Ie(5017, U32(1));
    }
    /* 202 over UDP to the port: the task number, 0 on failure. */
    uint32_t OpenUdp(uint16_t u16Port, uint32_t u32Begin, uint32_t u32End, uint16_t *pu16Status = nullptr)
    {
        VMP_MEDIA_ADDR_S stAddr{};
        stAddr.u16Port = u16Port;
        EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr));
        VMP_RECORD_FILE_S stFile{};
        stFile.u32BeginTime = u32Begin;
        stFile.u32EndTime = u32End;
        const VMP_RES_CODE_S stRes = Cam(1);
        VmpFrame stRsp = Call(Req(202)
                                  .Ie(VMP_IE_RES_CODE, stRes)
                                  .Ie(501, stAddr)
                                  .Ie(510, stFile)
                                  .Ie(502, U32(0)));
        if (pu16Status != nullptr)
            *pu16Status = stRsp.stHead.u16Status;
        VMP_U32_S stTask{};
        if (stRsp.stHead.u16Status != 0 || !stRsp.IeAs(3, &stTask))
            return 0;
        VMP_MEDIA_ADDR_S stRec{};
        EXPECT_TRUE(stRsp.IeAs(501, &stRec));
        EXPECT_EQ(4u, stRec.u8Kind);
        CFG_PORT_S stPort{};
        EXPECT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
        EXPECT_EQ(stPort.u16HttpPort, stRec.u16Port); /* NAT mode by default: the HTTP port */
        return stTask.u32Value;
    }
    uint16_t Play(uint32_t u32Task, uint32_t u32Code, uint32_t u32Time = 0xFFFFFFFFu)
    {
        return Call(Req(204).Ie(3, U32(u32Task)).Ie(511, VMP_PLAY_CTRL_S{u32Time, u32Code})).stHead.u16Status;
    }
    /* The RTSP server's part once its PLAY answer is out: the task's gate
     * opens (an RTSP session's plays are gated). */
    static void OpenGate(uint32_t u32Task)
    {
        DRV_VOD_TASK_S st{u32Task};
        EXPECT_EQ(0u, DRV_VodCtl(DRV_VOD_GATE_OPEN, &st, sizeof(st)));
    }
    /* 206: position and play code, {0, 0} on failure. */
    VMP_PLAY_CTRL_S Status(uint32_t u32Task, uint16_t *pu16Status = nullptr)
    {
        VmpFrame stRsp = Call(Req(206).Ie(3, U32(u32Task)));
        if (pu16Status != nullptr)
            *pu16Status = stRsp.stHead.u16Status;
        VMP_PLAY_CTRL_S st{};
        (void)stRsp.IeAs(511, &st);
        return st;
    }
    /* Steps the clock by u32Ms in frames, the task catching up each time. */
    void FfmpegPlayback(uint32_t u32Begin, uint32_t u32End, uint32_t u32Sec, std::string *pstrProbe);
    static void Run(uint32_t u32Task, uint32_t u32Ms)
    {
        (void)DRV_VodSettle(u32Task);
        for (uint32_t i = 0; i < u32Ms; i += 40) {
            SYS_ClockAdvance(40);
            (void)DRV_VodSettle(u32Task);
        }
    }

    /* An end the driver raises just before a stop: stReq (the stop) is
     * sent while the module's queue is held, fnEnd raises the driver's end
     * of that task so that it queues behind it, then both run. The stop
     * is answered 0; the end is the stop's (strEnded logged), no fault (no
     * unknown handle) and news to no one (no 207). Call under
     * ASSERT_NO_FATAL_FAILURE. */
    void EndCrossingAStop(const VmpRequest &stReq, const std::function<void()> &fnEnd, const std::string &strEnded)
    {
        {
            DispatcherHold stHold(m_pstVod->hModHandle);
            ASSERT_TRUE(m_stClient.Send(stReq));
            ASSERT_TRUE(WaitUntil([&] { return stHold.Queued() == 1; }));
            ASSERT_NO_FATAL_FAILURE(fnEnd());
            ASSERT_TRUE(WaitUntil([&] { return stHold.Queued() == 2; }));
        }
        VmpFrame stRsp;
        ASSERT_TRUE(m_stClient.WaitResponse(stReq.Seq(), &stRsp, kWaitMs));
        EXPECT_EQ(0u, stRsp.stHead.u16Status);
        ASSERT_TRUE(ModSettled(m_pstVod->hModHandle));
        EXPECT_TRUE(m_pLog->Has(strEnded));
        EXPECT_FALSE(m_pLog->Has("Failed to find VOD CB"));
        VmpFrame stNote;
        EXPECT_FALSE(m_stClient.WaitNotify(207, &stNote, 300));
    }

    const char *m_pszSegment = "300"; /* longest segment of the recording */
    uint32_t m_u32RecordMs = 20000;
    VmpClient m_stClient;
    uint32_t m_u32Login = 0;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstVod = nullptr;
    FakeModule *m_pRtsp = nullptr;
    std::vector<int> m_vecFds;
};

/* The month map marks the ranges that hold recordings. */
TEST_F(VodModule, MonthMapMarksRecordedDays)
{
    const VMP_TIME_RANGE_S astDays[] = {
        {static_cast<uint32_t>(kT0 - 86400), static_cast<uint32_t>(kT0 - 1)},
        {static_cast<uint32_t>(kT0 - 100), static_cast<uint32_t>(kT0 + 86300)},
        {static_cast<uint32_t>(kT0 + 86400), static_cast<uint32_t>(kT0 + 2 * 86400)},
    };
    VmpRequest stReq = Req(200).Ie(VMP_IE_RES_CODE, Cam(1));
    for (const auto &st : astDays)
        stReq.Ie(4, st);
    VmpFrame stRsp = Call(stReq);
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_MONTH_MAP_S stMap{};
    ASSERT_TRUE(stRsp.IeAs(506, &stMap));
    EXPECT_EQ(0u, stMap.au8DayResult[0]);
    EXPECT_EQ(1u, stMap.au8DayResult[1]);
    EXPECT_EQ(0u, stMap.au8DayResult[2]);
}

/* The search finds the recording with its type; the describe gives the
 * camera's parameter sets. */
TEST_F(VodModule, SearchFindsTheRecordingAndDescribeItsParameterSets)
{
    const VMP_RES_CODE_S stRes = Cam(1);
    VmpFrame stRsp = Call(Req(201)
                              .Ie(VMP_IE_RES_CODE, stRes)
                              .Ie(507, U32(0))
                              .Ie(4, VMP_TIME_RANGE_S{static_cast<uint32_t>(kT0 - 60), static_cast<uint32_t>(kT0 + 60)}));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    std::vector<VMP_RECORD_FILE_S> vecFiles;
    std::vector<VMP_RECORD_TYPE_MASK_S> vecMasks;
    for (const VmpIe &stIe : stRsp.vecIes) {
        if (stIe.u16Type == 510 && stIe.vecBody.size() >= sizeof(VMP_RECORD_FILE_S)) {
            VMP_RECORD_FILE_S st;
            memcpy(&st, stIe.vecBody.data(), sizeof(st));
            vecFiles.push_back(st);
        }
        if (stIe.u16Type == 885 && stIe.vecBody.size() >= sizeof(VMP_RECORD_TYPE_MASK_S)) {
            VMP_RECORD_TYPE_MASK_S st;
            memcpy(&st, stIe.vecBody.data(), sizeof(st));
            vecMasks.push_back(st);
        }
    }
    ASSERT_EQ(1u, vecFiles.size());
    ASSERT_EQ(1u, vecMasks.size());
    EXPECT_EQ(0u, vecFiles[0].u32RecordType);
    EXPECT_EQ(0x80u, vecMasks[0].u64Mask);
    EXPECT_NEAR(kT0, vecFiles[0].u32BeginTime, 1);
    EXPECT_NEAR(kT0 + 20, vecFiles[0].u32EndTime, 1);
    /* A type filter that matches nothing finds nothing. */
    stRsp = Call(Req(201).Ie(VMP_IE_RES_CODE, stRes).Ie(507, U32(1)).Ie(4, VMP_TIME_RANGE_S{0, 0xFFFFFFF0u}));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    EXPECT_EQ(nullptr, stRsp.FindIe(510));
    /* Types above 254, and a mixed type with a relation, are refused. */
    EXPECT_EQ(102u, Call(Req(201).Ie(VMP_IE_RES_CODE, stRes).Ie(507, U32(255)).Ie(4, VMP_TIME_RANGE_S{0, 1}))
                        .stHead.u16Status);
    EXPECT_EQ(102u, Call(Req(201)
                             .Ie(VMP_IE_RES_CODE, stRes)
                             .Ie(507, U32(4))
                             .Ie(4, VMP_TIME_RANGE_S{0, 1})
                             .Ie(884, U32(1)))
                        .stHead.u16Status);

    std::vector<uint8_t> vecSps, vecPps;
    for (const auto &v : StorClipGet(m_pRoot->Dir()).vecPkts) {
        const uint8_t u8Type = v[12] & 0x1f;
        if (u8Type == 24)
            for (size_t i = 13; i + 2 < v.size();) {
                const size_t n = (static_cast<size_t>(v[i]) << 8) | v[i + 1];
                if (i + 2 + n > v.size())
                    break;
                if ((v[i + 2] & 0x1f) == 7 && vecSps.empty())
                    vecSps.assign(v.begin() + i + 2, v.begin() + i + 2 + n);
                if ((v[i + 2] & 0x1f) == 8 && vecPps.empty())
                    vecPps.assign(v.begin() + i + 2, v.begin() + i + 2 + n);
                i += 2 + n;
            }
        if (u8Type == 7 && vecSps.empty())
            vecSps.assign(v.begin() + 12, v.end());
        if (u8Type == 8 && vecPps.empty())
            vecPps.assign(v.begin() + 12, v.end());
    }
    stRsp = ModuleCall(Req(10400)
                     .Ie(VMP_IE_RES_CODE, stRes)
                     .Ie(5018, U32(3))
                     .Ie(4, VMP_TIME_RANGE_S{static_cast<uint32_t>(kT0 + 2), static_cast<uint32_t>(kT0 + 10)}));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    auto pstDesc = std::make_unique<VMP_MEDIA_DESC_S>();
    ASSERT_TRUE(stRsp.IeAs(5008, pstDesc.get()));
    EXPECT_EQ(2u, pstDesc->u32VideoEncode);
    EXPECT_EQ(90000u, pstDesc->u32VideoClock);
    EXPECT_EQ(vecSps, std::vector<uint8_t>(pstDesc->au8ParamB, pstDesc->au8ParamB + pstDesc->u32ParamBLen));
    EXPECT_EQ(vecPps, std::vector<uint8_t>(pstDesc->au8ParamA, pstDesc->au8ParamA + pstDesc->u32ParamALen));
    /* Nothing recorded there: the driver's code. */
    EXPECT_EQ(static_cast<uint16_t>(BP_E_NOTFOUND),
              ModuleCall(Req(10400).Ie(VMP_IE_RES_CODE, Cam(2)).Ie(5018, U32(3)).Ie(4, VMP_TIME_RANGE_S{kT0, kT0 + 10}))
                  .stHead.u16Status);
}

/* A network open over UDP plays the range at the speeds asked; the status
 * reports the advancing position and the code; close ends it. */
/* Record files of a 201 answer. */
std::vector<VMP_RECORD_FILE_S> FilesOf(const VmpFrame &stRsp)
{
    std::vector<VMP_RECORD_FILE_S> vec;
    for (const VmpIe &stIe : stRsp.vecIes)
        if (stIe.u16Type == 510 && stIe.vecBody.size() >= sizeof(VMP_RECORD_FILE_S)) {
            VMP_RECORD_FILE_S st;
            memcpy(&st, stIe.vecBody.data(), sizeof(st));
            vec.push_back(st);
        }
    return vec;
}

/* 201 over rows written straight into the index for channel 2 (and its
 * replenished rows) answers as it did before the search read the index
 * by statement and stopped waiting for confirmed flushes: record type 0
 * (the schedule's recordings, motion-only spans left out), following
 * segments with the same reasons joined, the replenished rows with them,
 * the redundancy copy left out, the range clipping. */
TEST_F(VodModule, SearchOfAFixtureIndexAnswersAsBefore)
{
    const uint32_t T = static_cast<uint32_t>(kT0) + 1000;
    const uint32_t kCh2 = (5u << 24) | 1, kAnr2 = (30u << 24) | 1;
    const struct {
        uint32_t u32Res, u32Copy, u32Begin, u32End;
        uint64_t u64Bits;
    } astRows[] = {
        {kCh2, 0, T + 0, T + 30, 0x80},    {kCh2, 0, T + 30, T + 60, 0x80},   {kCh2, 0, T + 61, T + 90, 0x80},
        {kCh2, 0, T + 92, T + 120, 0x80},  {kCh2, 0, T + 120, T + 150, 0x81}, {kCh2, 0, T + 150, T + 180, 0x01},
        {kCh2, 2, T + 190, T + 230, 0x80}, {kCh2, 0, T + 180, T + 210, 0x01}, {kAnr2, 0, T + 210, T + 240, 0x01},
        {kAnr2, 0, T + 300, T + 330, 0x80},
    };
    sqlite3 *pDb = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((DRV_DiskDir(0, 0) + "/index.db").c_str(), &pDb));
    for (const auto &r : astRows) {
        const std::string strSql = "INSERT INTO segments(res, copy, begin, end, bits, name, size) VALUES(" +
                                   std::to_string(r.u32Res) + "," + std::to_string(r.u32Copy) + "," +
                                   std::to_string(r.u32Begin) + "," + std::to_string(r.u32End) + "," +
                                   std::to_string(r.u64Bits) + ",'fixture.ts',1000)";
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, strSql.c_str(), nullptr, nullptr, nullptr));
    }
    sqlite3_close(pDb);
    struct Want {
        uint32_t u32Begin, u32End;
        uint64_t u64Bits;
    };
    const struct {
        const char *pszName;
        VMP_TIME_RANGE_S stRange;
        std::vector<Want> vecWant;
    } astCases[] = {
        {"all",
         {T - 100, T + 1000},
         {{T + 0, T + 90, 0x80}, {T + 92, T + 120, 0x80}, {T + 120, T + 150, 0x81}, {T + 300, T + 330, 0x80}}},
        {"clipped",
         {T + 45, T + 155},
         {{T + 45, T + 90, 0x80}, {T + 92, T + 120, 0x80}, {T + 120, T + 150, 0x81}}},
        {"nothing there", {T + 500, T + 600}, {}},
    };
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const VmpFrame stRsp = Call(Req(201).Ie(VMP_IE_RES_CODE, Cam(2)).Ie(507, U32(0)).Ie(4, c.stRange));
        ASSERT_EQ(0u, stRsp.stHead.u16Status);
        const std::vector<VMP_RECORD_FILE_S> vecFiles = FilesOf(stRsp);
        std::vector<uint64_t> vecMasks;
        for (const VmpIe &stIe : stRsp.vecIes)
            if (stIe.u16Type == 885 && stIe.vecBody.size() >= sizeof(VMP_RECORD_TYPE_MASK_S)) {
                VMP_RECORD_TYPE_MASK_S st;
                memcpy(&st, stIe.vecBody.data(), sizeof(st));
                vecMasks.push_back(st.u64Mask);
            }
        ASSERT_EQ(c.vecWant.size(), vecFiles.size());
        ASSERT_EQ(c.vecWant.size(), vecMasks.size());
        for (size_t i = 0; i < vecFiles.size(); i++) {
            EXPECT_EQ(c.vecWant[i].u32Begin, vecFiles[i].u32BeginTime) << i;
            EXPECT_EQ(c.vecWant[i].u32End, vecFiles[i].u32EndTime) << i;
            EXPECT_EQ(c.vecWant[i].u64Bits, vecMasks[i]) << i;
        }
    }
}

/* Channel 1 goes on recording in 4 s segments after the first 20 s. */
class VodSearchWhileRecording : public VodModule {
protected:
    VodSearchWhileRecording() { m_pszSegment = "4"; }
};

/* A search while the channel records sees the recording up to its last
 * closed segment and beyond (the open one flushed), answered as soon as the
 * store confirms the flush; a flush the store does not confirm is given
 * its 50 ms before the query. */
TEST_F(VodSearchWhileRecording, SeesTheRecordingUpToTheFlushAndWaitsOnlyForAnUnconfirmedFlush)
{
    DRV_SRSourceSet(1, 1, kMixer);
    StorFeeder stFeed(Source(), kMixer);
    SR_STREAM_INFO_S st{};
    snprintf(st.szResCode, sizeof(st.szResCode), "001");
    st.u8ChanType = DRV_SR_TYPE_CAM_MAIN;
    st.u64RecType = 0x80;
    st.u32Whence = 1;
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_START_STREAM, &st, sizeof(st))); /* set up by the first 20 s */
    const VMP_RES_CODE_S stRes = Cam(1);
    const VMP_TIME_RANGE_S stAll{static_cast<uint32_t>(kT0 - 60), static_cast<uint32_t>(kT0 + 3600)};
    for (const uint32_t u32Fault : {0u, 50200u}) {
        SCOPED_TRACE(u32Fault);
        stFeed.Play(10000);
        uint32_t u32Closed = 0; /* end of the last closed segment */
        const std::vector<DRV_SEGMENT_INFO_S> vecSeg = DRV_SRSegments();
        ASSERT_GE(vecSeg.size(), 3u);
        for (size_t i = 0; i + 1 < vecSeg.size(); i++)
            u32Closed = std::max(u32Closed, vecSeg[i].u32End);
        const uint32_t u32Now = static_cast<uint32_t>(SYS_ClockRealTimeSec());
        DRV_FaultSet("DRV_SRCtl", DRV_SR_FLUSH_RES, u32Fault);
        const VmpRequest stReq = Req(201).Ie(VMP_IE_RES_CODE, stRes).Ie(507, U32(0)).Ie(4, stAll);
        ASSERT_TRUE(m_stClient.Send(stReq));
        VmpFrame stRsp;
        if (u32Fault == 0) {
            /* The clock stands still: an answer means no wait on it. */
            ASSERT_TRUE(m_stClient.WaitResponse(stReq.Seq(), &stRsp, kWaitMs));
        } else {
            EXPECT_FALSE(m_stClient.WaitResponse(stReq.Seq(), &stRsp, 300));
            const uint64_t u64Mono = SYS_ClockMonoMs();
            bool bAnswered = false;
            for (int i = 0; i < 20 && !bAnswered; i++) {
                SYS_ClockAdvance(10);
                bAnswered = m_stClient.WaitResponse(stReq.Seq(), &stRsp, 200);
            }
            ASSERT_TRUE(bAnswered);
            EXPECT_GE(SYS_ClockMonoMs() - u64Mono, 50u);
        }
        DRV_FaultSet("DRV_SRCtl", DRV_SR_FLUSH_RES, 0);
        ASSERT_EQ(0u, stRsp.stHead.u16Status);
        const std::vector<VMP_RECORD_FILE_S> vecFiles = FilesOf(stRsp);
        ASSERT_EQ(1u, vecFiles.size()); /* one reason, no gap: one recording */
        EXPECT_NEAR(kT0, vecFiles[0].u32BeginTime, 1);
        EXPECT_GE(vecFiles[0].u32EndTime, u32Closed);
        EXPECT_LE(vecFiles[0].u32EndTime, u32Now);
        if (u32Fault == 0) {
            EXPECT_GE(vecFiles[0].u32EndTime + 2, u32Now); /* the open segment flushed */
        }
    }
    ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_STOP_STREAM, &st, sizeof(st)));
    DRV_SRSourceSet(1, 1, 0);
}

TEST_F(VodModule, OpenPlayStatusAndClose)
{
    uint16_t u16Port = 0;
    const int s32Fd = Udp(&u16Port);
    const uint32_t u32Task = OpenUdp(u16Port, kT0 + 2, kT0 + 12);
    ASSERT_NE(0u, u32Task);
    VodReader stRd(s32Fd, false);
    EXPECT_EQ(3029u, Status(u32Task).u32PlayCmd);
    ASSERT_EQ(0u, Play(u32Task, 9)); /* x1 */
    Run(u32Task, 1000);
    VMP_PLAY_CTRL_S st = Status(u32Task);
    EXPECT_EQ(9u, st.u32PlayCmd);
    EXPECT_EQ(kT0 + 3, st.u32Time);
    ASSERT_EQ(0u, Play(u32Task, 22)); /* x2 */
    Run(u32Task, 1000);
    EXPECT_EQ(kT0 + 5, Status(u32Task).u32Time);
    ASSERT_EQ(0u, Play(u32Task, 100)); /* pause */
    Run(u32Task, 1000);
    st = Status(u32Task);
    EXPECT_EQ(kT0 + 5, st.u32Time);
    EXPECT_EQ(100u, st.u32PlayCmd);
    ASSERT_EQ(0u, Play(u32Task, 101)); /* on at x2 */
    Run(u32Task, 1000);
    EXPECT_EQ(kT0 + 7, Status(u32Task).u32Time);
    auto vec = stRd.Wait(DRV_VodSettle(u32Task).u64Frames);
    EXPECT_EQ(DRV_VodSettle(u32Task).u64Frames, vec.size());
    for (size_t i = 1; i < vec.size(); i++)
        ASSERT_EQ(3600u, vec[i].u32Ts - vec[i - 1].u32Ts) << i;
    EXPECT_EQ(0u, Call(Req(205).Ie(3, U32(u32Task))).stHead.u16Status);
    EXPECT_FALSE(DRV_VodSettle(u32Task).bFound);
    EXPECT_EQ(50403u, Call(Req(205).Ie(3, U32(u32Task))).stHead.u16Status);
}

/* Codes outside the table reach no driver; the ability counts weights. */
TEST_F(VodModule, PlayCodesAndAbility)
{
    uint16_t u16Port = 0;
    (void)Udp(&u16Port);
    const uint32_t u32Task = OpenUdp(u16Port, kT0 + 2, kT0 + 12);
    ASSERT_NE(0u, u32Task);
    for (uint32_t u32Code : {3029u, 18u, 19u, 56u})
        EXPECT_EQ(102u, Play(u32Task, u32Code)) << u32Code;
    EXPECT_TRUE(DRV_VodSettle(u32Task).bHeld);
    EXPECT_EQ(50403u, Play(u32Task + 1000, 9));
    /* Maximum 4: three more opens fit, a fifth does not. */
    uint32_t au32Task[3];
    for (uint32_t &u32 : au32Task) {
        u32 = OpenUdp(u16Port, kT0 + 2, kT0 + 12);
        EXPECT_NE(0u, u32);
    }
    uint16_t u16Status = 0;
    EXPECT_EQ(0u, OpenUdp(u16Port, kT0 + 2, kT0 + 12, &u16Status));
    EXPECT_EQ(50404u, u16Status);
    /* x2 weighs 2: no room while four play at x1. */
    EXPECT_EQ(50404u, Play(u32Task, 22));
    ASSERT_EQ(0u, Call(Req(205).Ie(3, U32(au32Task[0]))).stHead.u16Status);
    EXPECT_EQ(0u, Play(u32Task, 22));
    EXPECT_EQ(2, DRV_VodSettle(u32Task).s32Speed);
}

/* Another login's session is not there for it; a module's request is. */
TEST_F(VodModule, SessionsBelongToTheirLogin)
{
    uint16_t u16Port = 0;
    (void)Udp(&u16Port);
    const uint32_t u32Task = OpenUdp(u16Port, kT0 + 2, kT0 + 12);
    ASSERT_NE(0u, u32Task);
    VmpClient stOther;
    ASSERT_TRUE(stOther.Connect(m_u16Port));
    const uint32_t u32Other = TestAdminLogin(&stOther, kWaitMs);
    ASSERT_NE(0u, u32Other);
    ASSERT_NE(m_u32Login, u32Other);
    auto OtherCall = [&](uint16_t u16Cmd, VmpRequest stReq) {
        VmpFrame stRsp;
        EXPECT_TRUE(stOther.Call(stReq, &stRsp, kWaitMs)) << u16Cmd;
        return stRsp.stHead.u16Status;
    };
    auto OtherReq = [&](uint16_t u16Cmd) {
        return VmpRequest(u16Cmd, stOther.NextSeq()).UserLog(u32Other, "admin", "127.0.0.1").Ie(3, U32(u32Task));
    };
    EXPECT_EQ(50403u, OtherCall(204, OtherReq(204).Ie(511, VMP_PLAY_CTRL_S{0xFFFFFFFFu, 9})));
    EXPECT_EQ(50403u, OtherCall(206, OtherReq(206)));
    EXPECT_EQ(50403u, OtherCall(205, OtherReq(205)));
    EXPECT_TRUE(DRV_VodSettle(u32Task).bFound);
    /* Without IE 2 through the gateway: 105. */
    EXPECT_EQ(105u, Call(VmpRequest(206, m_stClient.NextSeq()).Ie(3, U32(u32Task))).stHead.u16Status);
    stOther.Close();
}

/* The end of the range sends 207 to the opener, the session stays. */
TEST_F(VodModule, EndOfRangeNotifiesTheOpener)
{
    uint16_t u16Port = 0;
    (void)Udp(&u16Port);
    const uint32_t u32Task = OpenUdp(u16Port, kT0 + 2, kT0 + 4);
    ASSERT_NE(0u, u32Task);
    ASSERT_EQ(0u, Play(u32Task, 51)); /* download */
    EXPECT_TRUE(DRV_VodSettle(u32Task).bEnded);
    VmpFrame stNote;
    ASSERT_TRUE(m_stClient.WaitNotify(207, &stNote, kWaitMs));
    VMP_U32_S stH{};
    VMP_DEV_STATUS_S stCode{};
    VMP_RES_CODE_S stRes{};
    ASSERT_TRUE(stNote.IeAs(3, &stH));
    ASSERT_TRUE(stNote.IeAs(505, &stCode));
    ASSERT_TRUE(stNote.IeAs(VMP_IE_RES_CODE, &stRes));
    EXPECT_EQ(u32Task, stH.u32Value);
    EXPECT_EQ(300u, stCode.u32Status);
    EXPECT_EQ(1u, stRes.u8ChlID);
    uint16_t u16Status = 1;
    EXPECT_EQ(kT0 + 4, Status(u32Task, &u16Status).u32Time);
    EXPECT_EQ(0u, u16Status);

    /* An end of a task or backup nobody holds notifies no one and is
     * logged by the event as well as by the look-up. */
    uint32_t u32None = u32Task + 1000;
    for (const auto &[u32Minor, pszLine] :
         std::vector<std::pair<uint32_t, const char *>>{{DRV_VOD_EV_END, "Failed to call __ProcVodEndOrAbend .err is 50403"},
                                                        {DRV_VOD_EV_BACKUP_FAIL,
                                                         "Failed to call __ProcBackupEndOrAbend .err is 50403"}}) {
        const BP_EVENT_S stEv{DRV_SR_EV_MAJOR, u32Minor, sizeof(u32None), &u32None};
        vod::VOD_PlayBackEventProc(&stEv, nullptr);
        EXPECT_TRUE(m_pLog->HasText(pszLine)) << pszLine;
    }
}

/* The range's end raised while "vod" is busy with the client's close of
 * the session reaches "vod" after the close: it tells no one, and it is
 * no fault (the driver sent it before the stop). An end of a task "vod"
 * never had stays one (above). */
TEST_F(VodModule, EndThatCrossesTheCloseIsNoFault)
{
    uint16_t u16Port = 0;
    (void)Udp(&u16Port);
    const uint32_t u32Task = OpenUdp(u16Port, kT0 + 2, kT0 + 4);
    ASSERT_NE(0u, u32Task);
    const VmpRequest stClose = Req(205).Ie(3, U32(u32Task));
    ASSERT_NO_FATAL_FAILURE(EndCrossingAStop(
        stClose,
        [&] {
            /* the end, straight from the driver: the download of the range */
            DRV_VOD_PLAY_S stPlay{};
            stPlay.u32Task = u32Task;
            stPlay.s32Speed = 1008;
            ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_PLAY, &stPlay, sizeof(stPlay)));
            EXPECT_TRUE(DRV_VodSettle(u32Task).bEnded);
        },
        "VOD " + std::to_string(u32Task) + " ended as it was stopped"));
}

struct UrlCase {
    bool bSpan;
    bool bType;
    int64_t s64Rel; /* -1: none */
    uint16_t u16Status;
    const char *pszUrl;
};

TEST_F(VodModule, ReplayUrls)
{
    CFG_PORT_S stPort{};
    ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
    stPort.u16RtspPort = 554;
    ASSERT_EQ(0u, Cfg_Set(CFG_PORT_CMD, &stPort));
    const UrlCase astCases[] = {
        {true, false, -1, 0, "rtsp://192.0.2.10:554/c3/b1000/e4600/replay/"},
        {true, true, 1, 0, "rtsp://192.0.2.10:554/c3/b1000/e4600/replay/type2/or/"},
        {true, true, 0, 0, "rtsp://192.0.2.10:554/c3/b1000/e4600/replay/type2/and/"},
        {true, true, -1, 0, "rtsp://192.0.2.10:554/c3/b1000/e4600/replay/type2/and/"},
        {false, false, -1, 0, "rtsp://192.0.2.10:554/c3/replay/"},
        {false, true, 1, 0, "rtsp://192.0.2.10:554/c3/replay/type2/or/"},
        {true, true, 5, 102, ""},
    };
    for (const UrlCase &c : astCases) {
        SCOPED_TRACE(c.pszUrl);
        VMP_SERVER_ADDR_S stAddr{};
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.10", &stAddr.stAddr));
        VmpRequest stReq = Req(231).Ie(1, stAddr).Ie(VMP_IE_RES_CODE, Cam(3));
        if (c.bSpan)
            stReq.Ie(4, VMP_TIME_RANGE_S{1000, 4600});
        if (c.bType)
            stReq.Ie(885, VMP_RECORD_TYPE_MASK_S{0, 2});
        if (c.s64Rel >= 0)
            stReq.Ie(884, U32(static_cast<uint32_t>(c.s64Rel)));
        VmpFrame stRsp = Call(stReq);
        ASSERT_EQ(c.u16Status, stRsp.stHead.u16Status);
        if (c.u16Status != 0)
            continue;
        VMP_REPLAY_URL_S stUrl{};
        ASSERT_TRUE(stRsp.IeAs(846, &stUrl));
        EXPECT_STREQ(c.pszUrl, stUrl.szUrl);
    }
    for (const char *pszText : {"Invalid input replay type relation[5].", "Failed to get replay type info with time."})
        EXPECT_TRUE(m_pLog->HasText(pszText)) << pszText;
}

/* 202 over UDP of [begin, end] played at x1 to ffmpeg, which receives
 * u32Sec seconds with an SDP built from the describe (10400) into a file:
 * what ffprobe says of it (codec,width,height lines, then the duration). */
void VodModule::FfmpegPlayback(uint32_t u32Begin, uint32_t u32End, uint32_t u32Sec, std::string *pstrProbe)
{
    VmpFrame stRsp = ModuleCall(Req(10400)
                              .Ie(VMP_IE_RES_CODE, Cam(1))
                              .Ie(5018, U32(3))
                              .Ie(4, VMP_TIME_RANGE_S{u32Begin, u32End}));
    auto pstDesc = std::make_unique<VMP_MEDIA_DESC_S>();
    ASSERT_TRUE(stRsp.IeAs(5008, pstDesc.get()));
    auto B64 = [](const uint8_t *p, size_t n) {
        static const char *s_psz = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string str;
        for (size_t i = 0; i < n; i += 3) {
            uint32_t u32 = static_cast<uint32_t>(p[i]) << 16;
            if (i + 1 < n)
                u32 |= static_cast<uint32_t>(p[i + 1]) << 8;
            if (i + 2 < n)
                u32 |= p[i + 2];
            str += s_psz[(u32 >> 18) & 63];
            str += s_psz[(u32 >> 12) & 63];
            str += i + 1 < n ? s_psz[(u32 >> 6) & 63] : '=';
            str += i + 2 < n ? s_psz[u32 & 63] : '=';
        }
        return str;
    };
    /* An even port pair for ffmpeg (RTP and RTCP), out of three kept for
     * this process: no other process is given them before ffmpeg binds. */
    const uint16_t u16Ports = VmpFreePorts(3);
    ASSERT_NE(0, u16Ports);
    const auto u16Port = static_cast<uint16_t>((u16Ports + 1u) & ~1u);
    const std::string strSdp = m_pRoot->Dir() + "/play.sdp", strOut = m_pRoot->Dir() + "/play.ts";
    std::ofstream(strSdp) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=playback\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          << "m=video " << u16Port << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                          << "a=fmtp:96 packetization-mode=1;sprop-parameter-sets="
                          << B64(pstDesc->au8ParamB, pstDesc->u32ParamBLen) << ","
                          << B64(pstDesc->au8ParamA, pstDesc->u32ParamALen) << "\r\n";
    TestProcess stFf({TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                      "file,udp,rtp", "-buffer_size", "8000000", "-i", strSdp, "-c", "copy", "-t", std::to_string(u32Sec),
                      "-y", strOut},
                     m_pRoot->Dir());
    /* ffmpeg listens once the port is taken. */
    ASSERT_TRUE(stFf.WaitFor(
        [&] {
            int s32 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in st{};
            st.sin_family = AF_INET;
            st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            st.sin_port = htons(u16Port);
            const bool bTaken = bind(s32, reinterpret_cast<sockaddr *>(&st), sizeof(st)) != 0;
            close(s32);
            return bTaken;
        },
        10000));
    const uint32_t u32Task = OpenUdp(u16Port, u32Begin, u32End);
    ASSERT_NE(0u, u32Task);
    ASSERT_EQ(0u, Play(u32Task, 9));
    for (uint32_t i = 0; i < u32Sec + 2 && stFf.Running(); i++)
        Run(u32Task, 1000);
    int s32Code = -1;
    ASSERT_TRUE(stFf.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code) << stFf.Stderr();
    TestProcess stProbe({TestWhich("ffprobe"), "-v", "error", "-show_entries",
                         "stream=codec_name,width,height:format=duration", "-of", "csv=p=0", strOut},
                        m_pRoot->Dir());
    ASSERT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code));
    *pstrProbe = stProbe.Stdout();
    EXPECT_EQ(0u, Call(Req(205).Ie(3, U32(u32Task))).stHead.u16Status);
}

/* ffmpeg receives the UDP playback with an SDP built from the describe
 * and writes a file ffprobe reads as the camera's H.264. */
/* A GB/T 28181 playback (728 = 2) is program stream over RTP with the
 * offer's SSRC (737) in every TCP connection mode (729), mode 3's 0
 * included. */
TEST_F(VodModule, GbPlaybackKeepsTheOfferedSsrcInEveryTcpMode)
{
    for (uint32_t u32Mode : {0u, 1u, 2u, 4u}) {
        SCOPED_TRACE(u32Mode);
        uint16_t u16Port = 0;
        const int s32Fd = Udp(&u16Port);
        VMP_MEDIA_ADDR_S stAddr{};
        stAddr.u16Port = u16Port;
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr));
        VMP_RECORD_FILE_S stFile{};
        stFile.u32BeginTime = kT0 + 2;
        stFile.u32EndTime = kT0 + 4;
        VmpFrame stRsp = Call(Req(202)
                                  .Ie(VMP_IE_RES_CODE, Cam(1))
                                  .Ie(501, stAddr)
                                  .Ie(510, stFile)
                                  .Ie(502, U32(0))
                                  .Ie(728, U32(2))
                                  .Ie(729, U32(u32Mode))
                                  .Ie(737, U32(100000001)));
        ASSERT_EQ(0u, stRsp.stHead.u16Status);
        VMP_U32_S stTask{};
        ASSERT_TRUE(stRsp.IeAs(3, &stTask));
        ASSERT_EQ(0u, Play(stTask.u32Value, 9));
        Run(stTask.u32Value, 1000);
        std::vector<PsRtpPacket> vecPkts;
        uint8_t au8[65536];
        for (ssize_t n; (n = recv(s32Fd, au8, sizeof(au8), MSG_DONTWAIT)) > 0;) {
            PsRtpPacket st;
            ASSERT_TRUE(PsRtpParse(au8, static_cast<size_t>(n), &st));
            vecPkts.push_back(std::move(st));
        }
        ASSERT_FALSE(vecPkts.empty());
        std::vector<uint8_t> vecPs;
        EXPECT_EQ("", PsRtpCheck(vecPkts, 100000001u, &vecPs));
        const PsCheckResult r = PsCheck(vecPs);
        EXPECT_EQ("", r.strError);
        EXPECT_GE(r.ulKeyFrames, 1u);
        EXPECT_EQ(0u, Call(Req(205).Ie(3, U32(stTask.u32Value))).stHead.u16Status);
    }
}

TEST_F(VodModule, FfmpegReceivesTheUdpPlayback)
{
    std::string strProbe;
    ASSERT_NO_FATAL_FAILURE(FfmpegPlayback(kT0 + 2, kT0 + 12, 6, &strProbe));
    EXPECT_NE(std::string::npos, strProbe.find("h264,320,240")) << strProbe;
    const double dDur = atof(strProbe.substr(strProbe.rfind('\n', strProbe.size() - 2) + 1).c_str());
    EXPECT_NEAR(6.0, dDur, 0.5) << strProbe;
}

} // namespace

namespace {

class VodBackup : public VodModule {
protected:
    void SetUp() override
    {
        VodModule::SetUp();
        DRV_BackupMount("usb0", true);
        m_strRoot = SYS_Path("/media/usb0");
    }
    /* 215 of channel 1's range into the path: status and handle. */
    uint16_t Backup(const char *pszPath, uint32_t *pu32Handle, VmpClient *pstClient = nullptr, uint32_t u32Login = 0)
    {
        VMP_FILE_PATH_EX_S stPath{};
        snprintf(stPath.szPath, sizeof(stPath.szPath), "%s", pszPath);
        VmpClient &c = pstClient != nullptr ? *pstClient : m_stClient;
        VmpRequest stReq = VmpRequest(215, c.NextSeq())
                               .UserLog(pstClient != nullptr ? u32Login : m_u32Login, "admin", "127.0.0.1")
                               .Ie(VMP_IE_RES_CODE, Cam(1))
                               .Ie(4, VMP_TIME_RANGE_S{static_cast<uint32_t>(kT0 + 2), static_cast<uint32_t>(kT0 + 12)})
                               .Ie(587, U32(0))
                               .Ie(603, stPath);
        VmpFrame stRsp;
        EXPECT_TRUE(c.Call(stReq, &stRsp, kWaitMs));
        VMP_U32_S st{};
        (void)stRsp.IeAs(3, &st);
        *pu32Handle = st.u32Value;
        return stRsp.stHead.u16Status;
    }
    /* A backup of channel 1's range onto the stick, a block a second of
     * platform time, once its first block is written: its handle, and its
     * progress in *pstBk. Call under ASSERT_NO_FATAL_FAILURE. */
    void BackupUnderWay(uint32_t *pu32Handle, DRV_VOD_BACKUP_PROGRESS_S *pstBk)
    {
        SYS_BoardSet("backup_block_ms", "1000");
        ASSERT_EQ(0u, Backup("/media/usb0", pu32Handle));
        *pstBk = DRV_VOD_BACKUP_PROGRESS_S{*pu32Handle, 0, 0, 0, 0};
        ASSERT_TRUE(WaitUntil([&] {
            (void)DRV_VodCtl(DRV_VOD_BACKUP_PROGRESS, pstBk, sizeof(*pstBk));
            return pstBk->u32Done >= 1;
        }));
    }
    std::vector<std::string> Files()
    {
        std::vector<std::string> vec;
        TestProcess st({TestWhich("ls"), "-1", m_strRoot}, m_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(st.Wait(kTestProcessWaitMs, &s32Code));
        std::istringstream is(st.Stdout());
        for (std::string str; std::getline(is, str);)
            if (!str.empty())
                vec.push_back(str);
        return vec;
    }
    std::string m_strRoot;
};

/* The range becomes one file ffprobe reads with the range's length; the
 * end reaches the opener only. */
TEST_F(VodBackup, RangeBecomesOneFileAndTheEndIsNotified)
{
    VmpClient stOther;
    ASSERT_TRUE(stOther.Connect(m_u16Port));
    const uint32_t u32Other = TestAdminLogin(&stOther, kWaitMs);
    VmpFrame stBind;
    ASSERT_TRUE(stOther.Bind(u32Other, &stBind, kWaitMs));
    uint32_t u32Handle = 0;
    ASSERT_EQ(0u, Backup("/media/usb0", &u32Handle));
    VmpFrame stNote;
    ASSERT_TRUE(m_stClient.WaitNotify(207, &stNote, kWaitMs));
    VMP_U32_S stH{};
    VMP_DEV_STATUS_S stCode{};
    ASSERT_TRUE(stNote.IeAs(3, &stH));
    ASSERT_TRUE(stNote.IeAs(505, &stCode));
    EXPECT_EQ(u32Handle, stH.u32Value);
    EXPECT_EQ(302u, stCode.u32Status);
    EXPECT_FALSE(stOther.WaitNotify(207, &stNote, 300));
    const auto vec = Files();
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ("ch01-" + std::to_string(kT0 + 2) + "-" + std::to_string(kT0 + 12) + ".ts", vec[0]);
    TestProcess stProbe({TestWhich("ffprobe"), "-v", "error", "-show_entries",
                         "stream=codec_name,width,height:format=duration", "-of", "csv=p=0", m_strRoot + "/" + vec[0]},
                        m_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code));
    const std::string strProbe = stProbe.Stdout();
    EXPECT_NE(std::string::npos, strProbe.find("h264,320,240")) << strProbe;
    const double dDur = atof(strProbe.substr(strProbe.rfind('\n', strProbe.size() - 2) + 1).c_str());
    EXPECT_NEAR(10.0, dDur, 1.0) << strProbe; /* within one GOP */
    /* Finished: the entry stays until cancelled; the file stays then. */
    EXPECT_EQ(0u, Call(Req(216).Ie(3, U32(u32Handle))).stHead.u16Status);
    EXPECT_EQ(1u, Files().size());
    /* A second backup of the same range gets a name of its own. */
    ASSERT_EQ(0u, Backup("/media/usb0", &u32Handle));
    ASSERT_TRUE(m_stClient.WaitNotify(207, &stNote, kWaitMs));
    EXPECT_EQ(2u, Files().size());
    stOther.Close();
}

/* Progress follows the driver's blocks; cancel removes the partial file;
 * another login can neither see nor cancel the backup. */
TEST_F(VodBackup, ProgressCancelAndOwnership)
{
    SYS_BoardSet("backup_block_ms", "1000");
    uint32_t u32Handle = 0;
    ASSERT_EQ(0u, Backup("/media/usb0", &u32Handle));
    /* A block each second of platform time. */
    DRV_VOD_BACKUP_PROGRESS_S stBk{u32Handle, 0, 0, 0, 0};
    for (uint32_t u32Want : {1u, 2u}) {
        ASSERT_TRUE(WaitUntil([&] {
            (void)DRV_VodCtl(DRV_VOD_BACKUP_PROGRESS, &stBk, sizeof(stBk));
            return stBk.u32Done >= u32Want;
        }));
        EXPECT_EQ(u32Want, stBk.u32Done);
        if (u32Want == 1)
            SYS_ClockAdvance(1000);
    }
    ASSERT_GT(stBk.u32Blocks, stBk.u32Done);
    VmpFrame stRsp = Call(Req(217).Ie(3, U32(u32Handle)));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_BACKUP_PROGRESS_S stP{};
    ASSERT_TRUE(stRsp.IeAs(602, &stP));
    (void)DRV_VodCtl(DRV_VOD_BACKUP_PROGRESS, &stBk, sizeof(stBk));
    EXPECT_EQ(static_cast<uint32_t>(static_cast<float>(stBk.u32Done) / static_cast<float>(stBk.u32Blocks) * 100.0f),
              stP.u32Percent);
    EXPECT_EQ(0u, stP.u32Total); /* running */
    EXPECT_EQ(1u, Files().size());

    VmpClient stOther;
    ASSERT_TRUE(stOther.Connect(m_u16Port));
    const uint32_t u32Other = TestAdminLogin(&stOther, kWaitMs);
    for (uint16_t u16Cmd : {216, 217}) {
        VmpFrame stO;
        ASSERT_TRUE(stOther.Call(VmpRequest(u16Cmd, stOther.NextSeq())
                                     .UserLog(u32Other, "admin", "127.0.0.1")
                                     .Ie(3, U32(u32Handle)),
                                 &stO, kWaitMs));
        EXPECT_EQ(50403u, stO.stHead.u16Status) << u16Cmd;
    }
    stOther.Close();
    EXPECT_EQ(0u, Call(Req(216).Ie(3, U32(u32Handle))).stHead.u16Status);
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(50403u, Call(Req(217).Ie(3, U32(u32Handle))).stHead.u16Status);
}

/* A backup that fails (its stick pulled out) while "vod" is busy with its
 * cancel: its end comes after the cancel and tells no one. */
TEST_F(VodBackup, EndThatCrossesTheCancelIsNoFault)
{
    uint32_t u32Handle = 0;
    DRV_VOD_BACKUP_PROGRESS_S stBk{};
    ASSERT_NO_FATAL_FAILURE(BackupUnderWay(&u32Handle, &stBk));
    const VmpRequest stCancel = Req(216).Ie(3, U32(u32Handle));
    ASSERT_NO_FATAL_FAILURE(EndCrossingAStop(
        stCancel, [] { ASSERT_EQ(0u, DRV_RemovablePlug("usb0", false)); },
        "BACKUP " + std::to_string(u32Handle) + " ended as it was stopped"));
    EXPECT_TRUE(Files().empty());
}

/* The stick pulled out while a backup writes to it: the backup ends with
 * its failure code and no file is left that looks finished; plugged back,
 * the next backup works. */
TEST_F(VodBackup, UnplugMidBackupEndsItFailedAndLeavesNoFile)
{
    uint32_t u32Handle = 0;
    DRV_VOD_BACKUP_PROGRESS_S stBk{};
    ASSERT_NO_FATAL_FAILURE(BackupUnderWay(&u32Handle, &stBk));
    ASSERT_GT(stBk.u32Blocks, stBk.u32Done);
    EXPECT_EQ(1u, Files().size());
    ASSERT_EQ(0u, DRV_RemovablePlug("usb0", false));
    VmpFrame stNote;
    ASSERT_TRUE(m_stClient.WaitNotify(207, &stNote, kWaitMs));
    VMP_U32_S stH{};
    VMP_DEV_STATUS_S stCode{};
    ASSERT_TRUE(stNote.IeAs(3, &stH));
    ASSERT_TRUE(stNote.IeAs(505, &stCode));
    EXPECT_EQ(u32Handle, stH.u32Value);
    EXPECT_EQ(305u, stCode.u32Status);
    EXPECT_TRUE(Files().empty());
    (void)DRV_VodCtl(DRV_VOD_BACKUP_PROGRESS, &stBk, sizeof(stBk));
    EXPECT_EQ(2u, stBk.u32StatusA);
    /* Unplugged, the device is no backup target. */
    EXPECT_NE(0u, Backup("/media/usb0", &u32Handle));
    EXPECT_EQ(102u, DRV_RemovablePlug("../usb0", true));
    ASSERT_EQ(0u, DRV_RemovablePlug("usb0", true));
    SYS_BoardSet("backup_block_ms", "0");
    ASSERT_EQ(0u, Backup("/media/usb0", &u32Handle));
    ASSERT_TRUE(m_stClient.WaitNotify(207, &stNote, kWaitMs));
    ASSERT_TRUE(stNote.IeAs(505, &stCode));
    EXPECT_EQ(302u, stCode.u32Status);
    EXPECT_EQ(1u, Files().size());
}

/* Only directories inside a mounted root, reached without links. */
/* A backup with a POS overlay hands the driver the client's two words
 * around the recorder's display settings. */
TEST_F(VodBackup, PosOverlayReachesTheDriverWithTheDisplaySettings)
{
    uint8_t au8Rec[28] = {};
    au8Rec[0] = 3;
    au8Rec[4] = 4;
    au8Rec[5] = 5;
    au8Rec[6] = 6;
    for (uint32_t i = 0; i < 4; i++) {
        const uint32_t u32 = 0x70000 + 0x11 * (i + 1);
        memcpy(au8Rec + 12 + 4 * i, &u32, 4);
    }
    ASSERT_EQ(0u, Cfg_Set(CFG_POS_DISPLAY_CMD, au8Rec));
    VMP_FILE_PATH_EX_S stPath{};
    snprintf(stPath.szPath, sizeof(stPath.szPath), "%s", "/media/usb0");
    DRV_TraceClear();
    const VmpFrame stRsp =
        Call(VmpRequest(215, m_stClient.NextSeq())
                 .UserLog(m_u32Login, "admin", "127.0.0.1")
                 .Ie(VMP_IE_RES_CODE, Cam(1))
                 .Ie(4, VMP_TIME_RANGE_S{static_cast<uint32_t>(kT0 + 2), static_cast<uint32_t>(kT0 + 12)})
                 .Ie(587, U32(0))
                 .Ie(603, stPath)
                 .Ie(VMP_IE_VOD_POS_DISPLAY, VMP_VOD_POS_DISPLAY_S{0xA1, 0xB2, {}}));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    std::vector<uint8_t> vecPos;
    for (const DRV_TRACE_REC_S &st : DRV_TraceGet())
        if (st.strFunc == "DRV_VodCtl" && st.u32Cmd == DRV_VOD_BACKUP_START && st.vecIn.size() >= sizeof(DRV_VOD_BACKUP_S))
            vecPos.assign(st.vecIn.begin() + offsetof(DRV_VOD_BACKUP_S, au8Pos),
                          st.vecIn.begin() + offsetof(DRV_VOD_BACKUP_S, au8Pos) + 28);
    const std::vector<uint8_t> vecWant = {0xA1, 0, 0, 0, 0,    0, 0, 0, 0x11, 0,    0x22, 0, 0x33, 0,
                                          0x44, 0, 3, 0, 0, 0, 0, 4, 5, 6, 0xB2, 0, 0, 0};
    EXPECT_EQ(vecWant, vecPos);
    VmpFrame stNote;
    EXPECT_TRUE(m_stClient.WaitNotify(207, &stNote, kWaitMs));
}

TEST_F(VodBackup, TargetsOutsideAMountedRootAreRefused)
{
    ASSERT_EQ(0, mkdir((m_strRoot + "/dir").c_str(), 0755));
    ASSERT_EQ(0, symlink(SYS_Path("/etc").c_str(), (m_strRoot + "/outside").c_str()));
    ASSERT_EQ(0, symlink((m_strRoot + "/dir").c_str(), (m_strRoot + "/inside").c_str()));
    DRV_BackupMount("usb1", true);
    DRV_BackupMount("usb1", false);
    const char *apszBad[] = {
        "/media/usb0/../../etc", "/media/usb0/..",     "/media/usb0/outside", "/media/usb0/inside",
        "/media/usb0/./dir",     "/media/usb0/d\x01r", "/etc",                "media/usb0",
        "/media/usb1",           "/media/usb0/none",   "",
    };
    for (const char *psz : apszBad) {
        uint32_t u32Handle = 0;
        EXPECT_EQ(102u, Backup(psz, &u32Handle)) << psz;
    }
    uint32_t u32Handle = 0;
    EXPECT_EQ(0u, Backup("/media/usb0/dir/", &u32Handle));
    VmpFrame stNote;
    ASSERT_TRUE(m_stClient.WaitNotify(207, &stNote, kWaitMs));
    EXPECT_EQ(3u, Files().size()); /* dir, outside, inside */
    TestProcess stLs({TestWhich("ls"), m_strRoot + "/dir"}, m_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stLs.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0u, stLs.Stdout().find("ch01-")) << stLs.Stdout();
}

} // namespace

namespace {

/* A group: open, a channel joins, plays with the group, leaves; restore
 * holds the group again. */
TEST_F(VodModule, GroupOpenJoinPlayLeaveRestore)
{
    VmpFrame stRsp = Call(Req(228));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_U32_S stG{};
    ASSERT_TRUE(stRsp.IeAs(3, &stG));
    VMP_MEDIA_ADDR_S stAddr{};
    stAddr.u16Port = 9;
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr));
    EXPECT_EQ(0u, Call(Req(208).Ie(VMP_IE_RES_CODE, Cam(1)).Ie(501, stAddr).Ie(3, stG)).stHead.u16Status);
    /* The group was opened without a range: its channel plays everything. */
    auto stInfo = DRV_VodSettle(stG.u32Value);
    ASSERT_EQ(1u, stInfo.vecMembers.size());
    const uint32_t u32Chl = stInfo.vecMembers[0];
    ASSERT_EQ(0u, Play(stG.u32Value, 22));
    EXPECT_EQ(2, DRV_VodSettle(u32Chl).s32Speed);
    EXPECT_EQ(22u, Status(stG.u32Value).u32PlayCmd);
    EXPECT_EQ(101u, Call(Req(210).Ie(VMP_IE_RES_CODE, Cam(2)).Ie(3, stG)).stHead.u16Status);
    EXPECT_EQ(0u, Call(Req(210).Ie(VMP_IE_RES_CODE, Cam(1)).Ie(3, stG)).stHead.u16Status);
    EXPECT_FALSE(DRV_VodSettle(u32Chl).bFound);
    EXPECT_TRUE(DRV_VodSettle(stG.u32Value).vecMembers.empty());
    EXPECT_EQ(0u, Call(Req(229).Ie(3, stG)).stHead.u16Status);
    EXPECT_EQ(3029u, Status(stG.u32Value).u32PlayCmd);
    EXPECT_EQ(0u, Call(Req(205).Ie(3, stG)).stHead.u16Status);
}

/* A group of channel 1 (20 s recorded) and channel 2 (8 s) played fast
 * over the media port: the group's end reaches its opener when the last
 * channel ended, one 207 per channel with the group's number, and nothing
 * when channel 2 ended first. The client's connections lost end the group
 * at once (301), once for both channels. Neither logs an error. */
TEST_F(VodModule, GroupEndNotifiesOnceAfterItsLastChannel)
{
    ASSERT_NO_FATAL_FAILURE(Record(2, 8000));
    for (const bool bClientGone : {false, true}) {
        SCOPED_TRACE(bClientGone ? "client gone" : "last channel ends");
        VmpFrame stRsp = Call(Req(228));
        ASSERT_EQ(0u, stRsp.stHead.u16Status);
        VMP_U32_S stG{};
        ASSERT_TRUE(stRsp.IeAs(3, &stG));
        VMP_MEDIA_ADDR_S stAddr{};
        stAddr.u16Port = 9;
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr));
        /* The client's media-port connection of each channel, paired by
         * the join's token as the media module hands it over. */
        std::unique_ptr<VodReader> apRd[2];
        int as32Cli[2] = {-1, -1};
        for (uint8_t u8Chl : {1, 2}) {
            stRsp = Call(Req(208).Ie(VMP_IE_RES_CODE, Cam(u8Chl)).Ie(501, stAddr).Ie(3, stG));
            ASSERT_EQ(0u, stRsp.stHead.u16Status);
            const VmpIe *pstToken = stRsp.FindIe(573);
            ASSERT_TRUE(pstToken != nullptr && pstToken->vecBody.size() == 16);
            int as32[2];
            ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, as32));
            m_vecFds.push_back(as32[1]);
            ASSERT_TRUE(DRV_VodClaimConnection(pstToken->vecBody.data(), as32[0]));
            as32Cli[u8Chl - 1] = as32[1];
            apRd[u8Chl - 1] = std::make_unique<VodReader>(as32[1], true);
        }
        const std::vector<uint32_t> vecChl = DRV_VodSettle(stG.u32Value).vecMembers;
        ASSERT_EQ(2u, vecChl.size());
        /* vecMembers in join order: channel 1, channel 2 */
        auto Step = [&](uint32_t u32Ms) {
            for (uint32_t u32 = 0; u32 < u32Ms; u32 += 40) {
                SYS_ClockAdvance(40);
                (void)DRV_VodSettle(vecChl[0]);
                (void)DRV_VodSettle(vecChl[1]);
            }
        };
        ASSERT_EQ(0u, Play(stG.u32Value, 13)); /* x16, key frames */
        VmpFrame stNote;
        if (bClientGone) {
            Step(200);
            for (int i = 0; i < 2; i++) {
                apRd[i].reset();
                ASSERT_EQ(0, shutdown(as32Cli[i], SHUT_RDWR));
            }
            Step(80);
            ASSERT_EQ(DRV_VOD_EV_ABEND, DRV_VodSettle(vecChl[0]).u32Event);
            ASSERT_EQ(DRV_VOD_EV_ABEND, DRV_VodSettle(vecChl[1]).u32Event);
        } else {
            /* channel 2's 8 s take 0.5 s, channel 1's 20 s 1.25 s */
            Step(800);
            ASSERT_TRUE(DRV_VodSettle(vecChl[1]).bEnded);
            ASSERT_FALSE(DRV_VodSettle(vecChl[0]).bEnded);
            ASSERT_TRUE(ModSettled(m_pstVod->hModHandle));
            EXPECT_FALSE(m_stClient.WaitNotify(207, &stNote, 300));
            Step(800);
            ASSERT_TRUE(DRV_VodSettle(vecChl[0]).bEnded);
        }
        std::vector<uint8_t> vecChls;
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(m_stClient.WaitNotify(207, &stNote, kWaitMs));
            VMP_U32_S stH{};
            VMP_DEV_STATUS_S stCode{};
            VMP_RES_CODE_S stRes{};
            ASSERT_TRUE(stNote.IeAs(3, &stH));
            ASSERT_TRUE(stNote.IeAs(505, &stCode));
            ASSERT_TRUE(stNote.IeAs(VMP_IE_RES_CODE, &stRes));
            EXPECT_EQ(stG.u32Value, stH.u32Value);
            EXPECT_EQ(bClientGone ? 301u : 300u, stCode.u32Status);
            vecChls.push_back(stRes.u8ChlID);
        }
        std::sort(vecChls.begin(), vecChls.end());
        EXPECT_EQ((std::vector<uint8_t>{1, 2}), vecChls);
        /* nothing more, however long the group stays */
        Step(800);
        ASSERT_TRUE(ModSettled(m_pstVod->hModHandle));
        EXPECT_FALSE(m_stClient.WaitNotify(207, &stNote, 300));
        std::vector<std::string> vecErr = m_pLog->Errors();
        std::erase_if(vecErr, [](const std::string &str) { return str.find("[vod_") == std::string::npos; });
        EXPECT_EQ(std::vector<std::string>{}, vecErr);
        EXPECT_EQ(0u, Call(Req(205).Ie(3, stG)).stHead.u16Status);
    }
}

/* The RTSP server's setup: interleaved on its client socket; a second
 * track joins the same task; an unknown task is 50403. */
TEST_F(VodModule, RtspSetupInterleaved)
{
    int as32[2];
    ASSERT_TRUE(RtspSockets(as32));
    auto Setup = [&](int64_t s64Task) {
        VmpRequest stReq = RtspSetup(Req(10401), as32[0], kT0 + 2, kT0 + 12);
        if (s64Task >= 0)
            stReq.Ie(3, U32(static_cast<uint32_t>(s64Task)));
        return ModuleCall(stReq);
    };
    VmpFrame stRsp = Setup(-1);
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_U32_S stTask{};
    ASSERT_TRUE(stRsp.IeAs(3, &stTask));
    stRsp = Setup(stTask.u32Value);
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_U32_S stTask2{};
    ASSERT_TRUE(stRsp.IeAs(3, &stTask2));
    EXPECT_EQ(stTask.u32Value, stTask2.u32Value);
    EXPECT_EQ(50403u, Setup(stTask.u32Value + 100).stHead.u16Status);
    VodReader stRd(as32[1], true);
    ASSERT_EQ(0u, ModuleCall(Req(204).Ie(3, stTask).Ie(511, VMP_PLAY_CTRL_S{0xFFFFFFFFu, 9})).stHead.u16Status);
    /* gated: nothing before the RTSP server opens it */
    Run(stTask.u32Value, 1000);
    EXPECT_EQ(0u, DRV_VodSettle(stTask.u32Value).u64Frames);
    OpenGate(stTask.u32Value);
    Run(stTask.u32Value, 1000);
    auto vec = stRd.Wait(26);
    EXPECT_EQ(26u, vec.size());
    EXPECT_FALSE(stRd.Bad());
    EXPECT_TRUE(!vec.empty() && vec.front().bKey);
}

/* A replay the RTSP server opened (login of the recorder's own modules)
 * that plays to its end notifies no gateway client: none opened it, and
 * the gateway would only fail to find one. */
TEST_F(VodModule, RtspReplayEndNotifiesNoClient)
{
    int as32[2];
    ASSERT_TRUE(RtspSockets(as32));
    VmpFrame stRsp = ModuleCall(RtspSetup(VmpRequest(10401, m_stClient.NextSeq()).UserLog(VMP_LOGIN_ID_INNER, "", ""),
                                          as32[0], kT0 + 2, kT0 + 3));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_U32_S stTask{};
    ASSERT_TRUE(stRsp.IeAs(3, &stTask));
    VodReader stRd(as32[1], true);
    ASSERT_EQ(0u, ModuleCall(VmpRequest(204, m_stClient.NextSeq())
                                 .UserLog(VMP_LOGIN_ID_INNER, "", "")
                                 .Ie(3, stTask)
                                 .Ie(511, VMP_PLAY_CTRL_S{0xFFFFFFFFu, 51}))
                      .stHead.u16Status);
    OpenGate(stTask.u32Value);
    EXPECT_TRUE(DRV_VodSettle(stTask.u32Value).bEnded);
    EXPECT_FALSE(stRd.Wait(1).empty());
    /* a request through the gateway after the end: "vod" handled the end
     * before it, and the gateway anything "vod" sent before its answer */
    (void)Status(stTask.u32Value);
    VmpFrame stNote;
    EXPECT_FALSE(m_stClient.WaitNotify(207, &stNote, 0));
    EXPECT_FALSE(m_pLog->Has("ADPT_FindRouteByLoginID"));
}

} // namespace

namespace {

/* Every IE of a type, copied. */
template <class T> std::vector<T> IesOf(const VmpFrame &stFrame, uint16_t u16Type)
{
    std::vector<T> vec;
    for (const VmpIe &stIe : stFrame.vecIes)
        if (stIe.u16Type == u16Type && stIe.vecBody.size() >= sizeof(T)) {
            T st;
            memcpy(static_cast<void *>(&st), stIe.vecBody.data(), sizeof(T));
            vec.push_back(st);
        }
    return vec;
}

uint64_t TagIdOfTest(const VMP_TAG_S &st)
{
    return (static_cast<uint64_t>(st.u32TagId1) << 32) | st.u32TagId0;
}

/* The 20 s recording in files of 5 s. */
class VodLocks : public VodModule {
protected:
    VodLocks() { m_pszSegment = "5"; }
    /* 211 of channel 1: the entries and the total. */
    std::vector<VMP_LOCK_FILE_S> LockFiles(uint32_t u32Locked, uint32_t u32Size, uint32_t u32Page,
                                           uint32_t *pu32Total = nullptr)
    {
        VmpFrame stRsp = Call(Req(211)
                                  .Ie(VMP_IE_RES_CODE, Cam(1))
                                  .Ie(4, VMP_TIME_RANGE_S{static_cast<uint32_t>(kT0 - 60), static_cast<uint32_t>(kT0 + 60)})
                                  .Ie(587, U32(u32Locked))
                                  .Ie(588, VMP_LOCK_PAGE_S{u32Page, u32Size}));
        EXPECT_EQ(0u, stRsp.stHead.u16Status);
        VMP_U32_S stTotal{};
        EXPECT_TRUE(stRsp.IeAs(589, &stTotal));
        if (pu32Total != nullptr)
            *pu32Total = stTotal.u32Value;
        return IesOf<VMP_LOCK_FILE_S>(stRsp, 590);
    }
    static size_t LockedCount()
    {
        size_t n = 0;
        for (const auto &s : DRV_SRSegments())
            n += s.bLocked ? 1 : 0;
        return n;
    }
    static VMP_TAG_S Tag(uint8_t u8Chl, uint32_t u32Time, const char *pszName)
    {
        VMP_TAG_S st{};
        st.stResCode = Cam(u8Chl);
        st.u32TagTime = u32Time;
        snprintf(st.szTagName, sizeof(st.szTagName), "%s", pszName);
        return st;
    }
    /* 221 of the channels: status, total and tags. */
    std::vector<VMP_TAG_S> Tags(std::initializer_list<uint8_t> chls, const char *pszFilter, uint32_t u32Size,
                                uint32_t u32Page, uint16_t *pu16Status = nullptr, uint32_t *pu32Total = nullptr)
    {
        VmpRequest stReq = Req(221);
        for (uint8_t u8 : chls)
            stReq.Ie(VMP_IE_RES_CODE, Cam(u8));
        VMP_TAG_NAME_S stName{};
        snprintf(stName.szTagName, sizeof(stName.szTagName), "%s", pszFilter);
        VmpFrame stRsp = Call(stReq.Ie(4, VMP_TIME_RANGE_S{0, 0xFFFFFFF0u}).Ie(659, stName).Ie(661, VMP_PAGING_S{u32Size, u32Page}));
        if (pu16Status != nullptr)
            *pu16Status = stRsp.stHead.u16Status;
        VMP_U32_S stTotal{};
        (void)stRsp.IeAs(662, &stTotal);
        if (pu32Total != nullptr)
            *pu32Total = stTotal.u32Value;
        return IesOf<VMP_TAG_S>(stRsp, 658);
    }
};

/* Files listed, locked by name and by time, read and unlocked; a name of
 * another channel than the one whose right was checked is refused. */
TEST_F(VodLocks, FilesLockByNameAndTime)
{
    uint32_t u32Total = 0;
    auto vecAll = LockFiles(0, 10, 0, &u32Total);
    ASSERT_EQ(4u, u32Total);
    ASSERT_EQ(4u, vecAll.size());
    for (size_t i = 0; i < vecAll.size(); i++) {
        EXPECT_EQ(1u, vecAll[i].stResCode.u8ChlID);
        EXPECT_EQ(0u, vecAll[i].u32RecordType);
        EXPECT_EQ(0u, vecAll[i].u32WordD); /* not locked */
        if (i > 0) {
            EXPECT_LT(vecAll[i - 1].u32WordA, vecAll[i].u32WordA);
        }
    }
    /* Pages of two: the second holds files 2 and 3. */
    auto vecPage = LockFiles(0, 2, 1, &u32Total);
    ASSERT_EQ(2u, vecPage.size());
    EXPECT_STREQ(vecAll[2].szFileName, vecPage[0].szFileName);
    EXPECT_EQ(4u, u32Total);

    /* Three files by name, the second unknown: {1, 0, 1}. */
    VMP_FILE_NAME_S astName[3] = {};
    snprintf(astName[0].szFileName, sizeof(astName[0].szFileName), "%s", vecAll[0].szFileName);
    const std::string strUp = std::string("../") + vecAll[1].szFileName;
    memcpy(astName[1].szFileName, strUp.data(), std::min(strUp.size(), sizeof(astName[1].szFileName) - 1));
    snprintf(astName[2].szFileName, sizeof(astName[2].szFileName), "%s", vecAll[3].szFileName);
    /* From the local display: each list in a run of its own. */
    VmpRequest stReq = Req(224);
    for (size_t i = 0; i < 3; i++)
        stReq.Ie(VMP_IE_RES_CODE, Cam(1));
    for (size_t i = 0; i < 3; i++)
        stReq.Ie(587, U32(1));
    for (const auto &st : astName)
        stReq.Ie(585, st);
    VmpFrame stRsp = ModuleCall(stReq);
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    std::vector<uint32_t> vecDone;
    for (const VMP_U32_S &st : IesOf<VMP_U32_S>(stRsp, 667))
        vecDone.push_back(st.u32Value);
    EXPECT_EQ((std::vector<uint32_t>{1, 0, 1}), vecDone);
    EXPECT_EQ(2u, LockedCount());
    auto vecLocked = LockFiles(1, 10, 0, &u32Total);
    ASSERT_EQ(2u, u32Total);
    EXPECT_EQ(1u, vecLocked[0].u32WordD);

    /* 212 names channel 1's file with channel 2's right: refused. */
    EXPECT_EQ(102u, Call(Req(212).Ie(VMP_IE_RES_CODE, Cam(2)).Ie(587, U32(0)).Ie(585, astName[0])).stHead.u16Status);
    EXPECT_EQ(2u, LockedCount());
    EXPECT_EQ(0u, Call(Req(212).Ie(VMP_IE_RES_CODE, Cam(1)).Ie(587, U32(0)).Ie(585, astName[0])).stHead.u16Status);
    EXPECT_EQ(1u, LockedCount());

    /* By time: the file holding the second is locked and named. */
    const uint32_t u32At = vecAll[1].u32WordA + 1;
    stRsp = ModuleCall(Req(225).Ie(VMP_IE_RES_CODE, Cam(1)).Ie(587, U32(1)).Ie(4, VMP_TIME_RANGE_S{u32At, u32At}));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_FILE_NAME_S stName{};
    VMP_TIME_RANGE_S stSpan{};
    VMP_U32_S stState{};
    ASSERT_TRUE(stRsp.IeAs(585, &stName));
    ASSERT_TRUE(stRsp.IeAs(4, &stSpan));
    ASSERT_TRUE(stRsp.IeAs(663, &stState));
    EXPECT_STREQ(vecAll[1].szFileName, stName.szFileName);
    EXPECT_EQ(vecAll[1].u32WordA, stSpan.u32Begin);
    EXPECT_EQ(vecAll[1].u32WordB, stSpan.u32End);
    EXPECT_EQ(1u, stState.u32Value);
    EXPECT_EQ(2u, LockedCount());
    EXPECT_EQ(static_cast<uint16_t>(BP_E_NOTFOUND),
              ModuleCall(Req(225).Ie(VMP_IE_RES_CODE, Cam(2)).Ie(587, U32(1)).Ie(4, VMP_TIME_RANGE_S{u32At, u32At}))
                  .stHead.u16Status);

    /* File information and the channels' time range. */
    stRsp = Call(Req(213).Ie(VMP_IE_RES_CODE, Cam(1)).Ie(585, stName));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    auto vecInfo = IesOf<VMP_FILE_INFO_S>(stRsp, 586);
    ASSERT_EQ(1u, vecInfo.size());
    EXPECT_EQ(vecAll[1].u32WordA, vecInfo[0].u32TimeWord1);
    EXPECT_EQ(vecAll[1].u32WordB, vecInfo[0].u32TimeWord2);
    stRsp = Call(Req(214).Ie(VMP_IE_RES_CODE, Cam(1)).Ie(VMP_IE_RES_CODE, Cam(2)));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    ASSERT_TRUE(stRsp.IeAs(4, &stSpan));
    EXPECT_EQ(vecAll[0].u32WordA, stSpan.u32Begin);
    EXPECT_EQ(vecAll[3].u32WordB, stSpan.u32End);
    EXPECT_NEAR(kT0 + 20, stSpan.u32End, 1);

    /* An open by file name plays only a file of the channel asked for. */
    VMP_MEDIA_ADDR_S stAddr{};
    stAddr.u16Port = 9;
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr));
    VMP_RECORD_FILE_S stByName{};
    memcpy(stByName.szFileName, vecAll[2].szFileName, sizeof(stByName.szFileName));
    for (const auto &[u8Chl, u16Want] : {std::pair<uint8_t, uint16_t>{2, 102}, {1, 0}})
        EXPECT_EQ(u16Want, Call(Req(202)
                                    .Ie(VMP_IE_RES_CODE, Cam(u8Chl))
                                    .Ie(501, stAddr)
                                    .Ie(510, stByName)
                                    .Ie(502, U32(0)))
                               .stHead.u16Status)
            << static_cast<int>(u8Chl);

    /* A login that is not online reads nothing. */
    EXPECT_NE(0u, Call(VmpRequest(214, m_stClient.NextSeq())
                           .UserLog(m_u32Login + 777, "admin", "127.0.0.1")
                           .Ie(VMP_IE_RES_CODE, Cam(1)))
                      .stHead.u16Status);
}

/* An operator with the playback and backup rights of channel 1 only: each
 * request that checks a channel's right is refused 50803 for channel 2 (or
 * for a list that names it) before anything else is looked at, whether it
 * comes through the gateway or from another module, and a channel it holds
 * passes the check. */
TEST_F(VodLocks, ARequestForAChannelWithoutTheRightIsRefused)
{
    VmpClient stOp;
    ASSERT_TRUE(stOp.Connect(m_u16Port));
    const uint32_t u32Op = TestOperatorLogin(&m_stClient, m_u32Login, &stOp, "op", 0, 0x1, 0x1, kWaitMs);
    ASSERT_NE(0u, u32Op);
    VMP_MEDIA_ADDR_S stAddr{};
    stAddr.u16Port = 9;
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr));
    VMP_FILE_NAME_S stName{};
    snprintf(stName.szFileName, sizeof(stName.szFileName), "%s", "001-2-0.ts");
    VMP_RECORD_FILE_S stFile{};
    memcpy(stFile.szFileName, stName.szFileName, sizeof(stName.szFileName));
    const VMP_TIME_RANGE_S stSpan{static_cast<uint32_t>(kT0), static_cast<uint32_t>(kT0 + 10)};
    struct Case {
        uint16_t u16Cmd;
        bool bFromModule; /* not routed from clients */
        std::function<void(VmpRequest &, uint8_t)> fnIes;
    } const astCases[] = {
        {202, false, [&](VmpRequest &r, uint8_t c) {
             r.Ie(VMP_IE_RES_CODE, Cam(c)).Ie(501, stAddr).Ie(510, stFile).Ie(502, U32(0));
         }},
        {208, false, [&](VmpRequest &r, uint8_t c) { r.Ie(VMP_IE_RES_CODE, Cam(c)).Ie(501, stAddr).Ie(3, U32(77)); }},
        {211, false, [&](VmpRequest &r, uint8_t c) {
             r.Ie(VMP_IE_RES_CODE, Cam(1)).Ie(VMP_IE_RES_CODE, Cam(c)).Ie(4, stSpan).Ie(587, U32(0));
             r.Ie(588, VMP_LOCK_PAGE_S{0, 10});
         }},
        {212, false, [&](VmpRequest &r, uint8_t c) { r.Ie(VMP_IE_RES_CODE, Cam(c)).Ie(587, U32(0)).Ie(585, stName); }},
        {213, false, [&](VmpRequest &r, uint8_t c) { r.Ie(VMP_IE_RES_CODE, Cam(c)).Ie(585, stName); }},
        {214, false, [&](VmpRequest &r, uint8_t c) { r.Ie(VMP_IE_RES_CODE, Cam(1)).Ie(VMP_IE_RES_CODE, Cam(c)); }},
        {224, true, [&](VmpRequest &r, uint8_t c) {
             r.Ie(VMP_IE_RES_CODE, Cam(1)).Ie(VMP_IE_RES_CODE, Cam(c)).Ie(587, U32(0)).Ie(587, U32(0));
             r.Ie(585, stName).Ie(585, stName);
         }},
        {225, true, [&](VmpRequest &r, uint8_t c) { r.Ie(VMP_IE_RES_CODE, Cam(c)).Ie(587, U32(0)).Ie(4, stSpan); }},
        {227, true, [&](VmpRequest &r, uint8_t c) { r.Ie(VMP_IE_RES_CODE, Cam(c)).Ie(10, U32(1)).Ie(4, stSpan); }},
        {230, true, [&](VmpRequest &r, uint8_t c) {
             r.Ie(VMP_IE_RES_CODE, Cam(c)).Ie(4, stSpan).Ie(501, stAddr).Ie(5016, U32(0xFFFFFFFFu)).Ie(502, U32(2));
         }},
    };
    auto Status = [&](const Case &c, uint8_t u8Chl) {
        VmpRequest stReq = VmpRequest(c.u16Cmd, stOp.NextSeq()).UserLog(u32Op, "op", "127.0.0.1");
        c.fnIes(stReq, u8Chl);
        if (c.bFromModule)
            return ModuleCall(stReq).stHead.u16Status;
        VmpFrame stRsp;
        EXPECT_TRUE(stOp.Call(stReq, &stRsp, kWaitMs)) << c.u16Cmd;
        return stRsp.stHead.u16Status;
    };
    for (const Case &c : astCases) {
        EXPECT_EQ(50803u, Status(c, 2)) << c.u16Cmd;
        /* 230 past the check would take the descriptor it names. */
        if (c.u16Cmd != 230) {
            EXPECT_NE(50803u, Status(c, 1)) << c.u16Cmd;
        }
    }
}

/* Tags: added with ids, found by name and page, renamed, deleted only
 * through their own channel; 1000 per channel. */
TEST_F(VodLocks, TagsAddQueryRenameDelete)
{
    VmpFrame stRsp = Call(Req(218).Ie(658, Tag(1, kT0 + 5, "front door")).Ie(658, Tag(1, kT0 + 15, "gate")));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    auto vecAdded = IesOf<VMP_TAG_S>(stRsp, 658);
    ASSERT_EQ(2u, vecAdded.size());
    EXPECT_NE(TagIdOfTest(vecAdded[0]), TagIdOfTest(vecAdded[1]));
    uint32_t u32Total = 0;
    auto vec = Tags({1}, "", 10, 0, nullptr, &u32Total);
    ASSERT_EQ(2u, vec.size());
    EXPECT_STREQ("front door", vec[0].szTagName);
    EXPECT_EQ(kT0 + 5, vec[0].u32TagTime);
    EXPECT_EQ(1u, vec[0].stResCode.u8ChlID);
    EXPECT_EQ(1u, Tags({1}, "door", 10, 0).size());
    EXPECT_EQ(0u, Tags({2}, "", 10, 0).size());
    vec = Tags({1}, "", 1, 1, nullptr, &u32Total);
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(2u, u32Total);
    EXPECT_STREQ("gate", vec[0].szTagName);
    uint16_t u16Status = 0;
    (void)Tags({1}, "", 0x80000001u, 1, &u16Status);
    EXPECT_EQ(102u, u16Status); /* the page's end wraps */
    /* Tags are read with right 6: none without IE 2 (105), none for a
     * login that is not online. */
    VMP_TAG_NAME_S stNoName{};
    const VMP_PAGING_S stPage{10, 0};
    const VMP_TIME_RANGE_S stAll{0, 0xFFFFFFF0u};
    EXPECT_EQ(105u, Call(VmpRequest(221, m_stClient.NextSeq())
                             .Ie(VMP_IE_RES_CODE, Cam(1))
                             .Ie(4, stAll)
                             .Ie(659, stNoName)
                             .Ie(661, stPage))
                        .stHead.u16Status);
    EXPECT_NE(0u, Call(VmpRequest(221, m_stClient.NextSeq())
                           .UserLog(m_u32Login + 777, "admin", "127.0.0.1")
                           .Ie(VMP_IE_RES_CODE, Cam(1))
                           .Ie(4, stAll)
                           .Ie(659, stNoName)
                           .Ie(661, stPage))
                      .stHead.u16Status);

    VMP_TAG_S stRename = vecAdded[1];
    snprintf(stRename.szTagName, sizeof(stRename.szTagName), "back gate");
    EXPECT_EQ(0u, Call(Req(220).Ie(658, stRename)).stHead.u16Status);
    EXPECT_EQ(1u, Tags({1}, "back", 10, 0).size());
    /* Channel 2's right does not reach channel 1's tag. */
    const VMP_TAG_KEY_S stKey{0, vecAdded[0].u32TagId0, vecAdded[0].u32TagId1};
    EXPECT_NE(0u, Call(Req(219).Ie(VMP_IE_RES_CODE, Cam(2)).Ie(657, stKey)).stHead.u16Status);
    EXPECT_EQ(2u, Tags({1}, "", 10, 0).size());
    EXPECT_EQ(0u, Call(Req(219).Ie(VMP_IE_RES_CODE, Cam(2)).Ie(VMP_IE_RES_CODE, Cam(1)).Ie(657, stKey))
                      .stHead.u16Status);
    vec = Tags({1}, "", 10, 0);
    ASSERT_EQ(1u, vec.size());
    EXPECT_STREQ("back gate", vec[0].szTagName);

    /* Channel 1 full: its tag is refused (50405), channel 2's is added. */
    for (uint32_t i = 1; i < DRV_TAG_PER_CHANNEL; i++) {
        DRV_REC_TAG_S st{};
        st.u32ResId = 5u << 24;
        st.u32Time = static_cast<uint32_t>(kT0 + 1);
        ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_TAG_ADD, &st, sizeof(st))) << i;
    }
    stRsp = Call(Req(218).Ie(658, Tag(1, kT0 + 6, "one more")).Ie(658, Tag(2, kT0 + 6, "other")));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    vecAdded = IesOf<VMP_TAG_S>(stRsp, 658);
    ASSERT_EQ(1u, vecAdded.size());
    EXPECT_EQ(2u, vecAdded[0].stResCode.u8ChlID);
    EXPECT_EQ(50405u, Call(Req(218).Ie(658, Tag(1, kT0 + 7, "full"))).stHead.u16Status);
}

} // namespace

namespace {

/* Local display opens: counted or not, without IE 2 only from inside the
 * recorder; a display channel joins a group. */
TEST_F(VodModule, LocalDisplayOpensAndJoin)
{
    VMP_RECORD_FILE_S stFile{};
    stFile.u32BeginTime = kT0 + 2;
    stFile.u32EndTime = kT0 + 12;
    auto Open203 = [&](bool bUser, uint32_t u32Exempt, bool bGateway) {
        VmpRequest stReq = bUser ? Req(203) : VmpRequest(203, m_stClient.NextSeq());
        stReq.Ie(VMP_IE_RES_CODE, Cam(1)).Ie(10, U32(7)).Ie(510, stFile).Ie(762, U32(u32Exempt));
        return bGateway ? Call(stReq) : ModuleCall(stReq);
    };
    VmpFrame stRsp = Open203(true, 0, true);
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_U32_S stTask{};
    ASSERT_TRUE(stRsp.IeAs(3, &stTask));
    ASSERT_EQ(0u, Play(stTask.u32Value, 9));
    Run(stTask.u32Value, 1000);
    EXPECT_EQ(kT0 + 3, Status(stTask.u32Value).u32Time);
    EXPECT_EQ(105u, Open203(false, 0, true).stHead.u16Status);
    ASSERT_EQ(0u, Open203(false, 0, false).stHead.u16Status);
    /* 227 by span counts too: four units in use. */
    stRsp = ModuleCall(Req(227).Ie(VMP_IE_RES_CODE, Cam(1)).Ie(10, U32(1)).Ie(4, VMP_TIME_RANGE_S{kT0 + 4, kT0 + 8}));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_U32_S stIntg{};
    ASSERT_TRUE(stRsp.IeAs(3, &stIntg));
    EXPECT_EQ(kT0 + 4, DRV_VodSettle(stIntg.u32Value).u32Pos);
    ASSERT_EQ(0u, Open203(true, 0, true).stHead.u16Status);
    EXPECT_EQ(50404u, Open203(true, 0, true).stHead.u16Status);
    /* Not counted: opens all the same, and leaves no unit used. */
    stRsp = Open203(true, 1, true);
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VmpFrame stAb = ModuleCall(VmpRequest(11041, 1));
    VMP_U32_S stFree{1};
    ASSERT_TRUE(stAb.IeAs(5033, &stFree));
    EXPECT_EQ(0u, stFree.u32Value);

    /* A display join to a group of this login. */
    ASSERT_EQ(0u, Call(Req(205).Ie(3, stTask)).stHead.u16Status);
    stRsp = Call(Req(228));
    VMP_U32_S stG{};
    ASSERT_TRUE(stRsp.IeAs(3, &stG));
    EXPECT_EQ(0u, Call(Req(209).Ie(VMP_IE_RES_CODE, Cam(1)).Ie(10, U32(2)).Ie(3, stG)).stHead.u16Status);
    EXPECT_EQ(1u, DRV_VodSettle(stG.u32Value).vecMembers.size());
    EXPECT_EQ(50403u, Call(Req(209).Ie(VMP_IE_RES_CODE, Cam(1)).Ie(10, U32(2)).Ie(3, U32(stG.u32Value + 99)))
                          .stHead.u16Status);
}

/* The RTSP server's smart replay by span, interleaved on its socket. */
TEST_F(VodModule, NetOpenBySpanInterleaved)
{
    int as32[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, as32));
    m_vecFds.push_back(as32[0]);
    m_vecFds.push_back(as32[1]);
    VMP_MEDIA_ADDR_S stAddr{};
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr));
    VmpFrame stRsp = ModuleCall(Req(230)
                                    .Ie(VMP_IE_RES_CODE, Cam(1))
                                    .Ie(4, VMP_TIME_RANGE_S{kT0 + 2, kT0 + 12})
                                    .Ie(501, stAddr)
                                    .Ie(5016, U32(static_cast<uint32_t>(as32[0])))
                                    .Ie(502, U32(2)));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_U32_S stTask{};
    VMP_MEDIA_ADDR_S stRec{};
    ASSERT_TRUE(stRsp.IeAs(3, &stTask));
    ASSERT_TRUE(stRsp.IeAs(501, &stRec));
    CFG_PORT_S stPort{};
    ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
    EXPECT_EQ(stPort.u16HttpPort, stRec.u16Port);
    VodReader stRd(as32[1], true);
    ASSERT_EQ(0u, ModuleCall(Req(204).Ie(3, stTask).Ie(511, VMP_PLAY_CTRL_S{0xFFFFFFFFu, 9})).stHead.u16Status);
    OpenGate(stTask.u32Value);
    Run(stTask.u32Value, 1000);
    auto vec = stRd.Wait(26);
    EXPECT_EQ(26u, vec.size());
    EXPECT_TRUE(!vec.empty() && vec.front().bKey);
    /* A channel without recordings there: the driver refuses, 50402. */
    EXPECT_EQ(50402u, ModuleCall(Req(230)
                                     .Ie(VMP_IE_RES_CODE, Cam(2))
                                     .Ie(4, VMP_TIME_RANGE_S{kT0 + 2, kT0 + 12})
                                     .Ie(501, stAddr)
                                     .Ie(502, U32(2)))
                          .stHead.u16Status);
}

/* A set-up of a window without a recording is the asker's window, as its
 * describe is: every open answers it 50402 as any refusal of the driver
 * (the RTSP server and the GB/T 28181 side read that code), with the
 * driver's 108 logged as a notice, no error. Any other refusal of the
 * driver stays an error. */
TEST_F(VodModule, SetUpOfAWindowOfNothingIsANoticeAndStill50402)
{
    int as32[2];
    ASSERT_TRUE(RtspSockets(as32));
    uint16_t u16Udp = 0;
    (void)Udp(&u16Udp);
    VMP_MEDIA_ADDR_S stAddr{};
    stAddr.u16Port = u16Udp;
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr));
    const uint32_t u32Fd = static_cast<uint32_t>(as32[0]);
    auto File = [](uint32_t u32B, uint32_t u32E) {
        VMP_RECORD_FILE_S stFile{};
        stFile.u32BeginTime = u32B;
        stFile.u32EndTime = u32E;
        return stFile;
    };
    /* Each open of channel stRes between the times, as its askers send it. */
    using OpenFn = std::function<VmpFrame(const VMP_RES_CODE_S &, uint32_t, uint32_t)>;
    struct {
        const char *pszWhat;
        uint32_t u32Drv; /* the driver command that makes its task */
        OpenFn fnOpen;
    } const astCases[] = {
        {"202 network open", DRV_VOD_SETUP,
         [&](const VMP_RES_CODE_S &stRes, uint32_t u32B, uint32_t u32E) {
             return Call(Req(202).Ie(VMP_IE_RES_CODE, stRes).Ie(501, stAddr).Ie(510, File(u32B, u32E)).Ie(502, U32(0)));
         }},
        {"203 local display", DRV_VOD_SETUP,
         [&](const VMP_RES_CODE_S &stRes, uint32_t u32B, uint32_t u32E) {
             return Call(Req(203).Ie(VMP_IE_RES_CODE, stRes).Ie(10, U32(7)).Ie(510, File(u32B, u32E)).Ie(762, U32(0)));
         }},
        {"227 local display by span", DRV_VOD_SETUP_INTG,
         [&](const VMP_RES_CODE_S &stRes, uint32_t u32B, uint32_t u32E) {
             return ModuleCall(Req(227).Ie(VMP_IE_RES_CODE, stRes).Ie(10, U32(1)).Ie(4, VMP_TIME_RANGE_S{u32B, u32E}));
         }},
        {"230 smart replay", DRV_VOD_SETUP_INTG,
         [&](const VMP_RES_CODE_S &stRes, uint32_t u32B, uint32_t u32E) {
             return ModuleCall(Req(230)
                                   .Ie(VMP_IE_RES_CODE, stRes)
                                   .Ie(4, VMP_TIME_RANGE_S{u32B, u32E})
                                   .Ie(501, stAddr)
                                   .Ie(5016, U32(u32Fd))
                                   .Ie(502, U32(2)));
         }},
        {"10401 RTSP set-up", DRV_VOD_SETUP,
         [&](const VMP_RES_CODE_S &stRes, uint32_t u32B, uint32_t u32E) {
             return ModuleCall(Req(10401)
                                   .Ie(VMP_IE_RES_CODE, stRes)
                                   .Ie(502, U32(2))
                                   .Ie(501, stAddr)
                                   .Ie(510, File(u32B, u32E))
                                   .Ie(5016, U32(u32Fd))
                                   .Ie(5017, U32(1)));
         }},
    };
    auto Free = [&] {
        VMP_U32_S stFree{};
        EXPECT_TRUE(ModuleCall(VmpRequest(11041, 1)).IeAs(5033, &stFree));
        return stFree.u32Value;
    };
    const uint32_t u32Free = Free();
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        /* Channel 2 records nothing, so the whole of its recording (as the
         * RTSP server asks for it) is nothing; so is channel 1 before its
         * recording. */
        for (const auto &[u8Chl, u32B, u32E] : {std::tuple<uint8_t, uint32_t, uint32_t>{2, 0, 2114352000},
                                                std::tuple<uint8_t, uint32_t, uint32_t>{1, kT0 - 3600, kT0 - 1800}}) {
            SCOPED_TRACE(u8Chl);
            const size_t ulErrors = m_pLog->Errors().size();
            const size_t ulNotices = m_pLog->Count("NOTICE [vod_");
            const size_t ulNothing = m_pLog->Count("(108) Failed to ");
            EXPECT_EQ(50402u, stCase.fnOpen(Cam(u8Chl), u32B, u32E).stHead.u16Status);
            const std::vector<std::string> vecErrors = m_pLog->Errors();
            EXPECT_EQ(ulErrors, vecErrors.size()) << vecErrors.back();
            EXPECT_LT(ulNotices, m_pLog->Count("NOTICE [vod_"));
            EXPECT_LT(ulNothing, m_pLog->Count("(108) Failed to "));
        }
        /* a recording there and the driver failing otherwise: an error */
        DRV_FaultSet("DRV_VodCtl", stCase.u32Drv, BP_E_FILE);
        const size_t ulErrors = m_pLog->Errors().size();
        EXPECT_EQ(50402u, stCase.fnOpen(Cam(1), kT0 + 2, kT0 + 12).stHead.u16Status);
        DRV_FaultSet("DRV_VodCtl", stCase.u32Drv, BP_OK);
        const std::vector<std::string> vecErrors = m_pLog->Errors();
        ASSERT_LT(ulErrors, vecErrors.size());
        EXPECT_NE(std::string::npos, vecErrors[ulErrors].find("(107) Failed to ")) << vecErrors[ulErrors];
        /* none of them left a session counted */
        EXPECT_EQ(u32Free, Free());
    }
}

/* Events recorded with the channel: the event search pages them, the
 * smart search finds their spans by type. */
TEST_F(VodModule, EventAndSmartSearches)
{
    for (const auto &[u32Type, u32B, u32E] : {std::tuple{1u, 3u, 8u}, std::tuple{2u, 10u, 12u}, std::tuple{1u, 14u, 15u}}) {
        SR_EVENT_INFO_S st{};
        st.u8ChanType = DRV_SR_TYPE_CAM_MAIN;
        snprintf(st.szGroup, sizeof(st.szGroup), "001");
        st.u32EvType = u32Type;
        st.u32StartTime = static_cast<uint32_t>(kT0) + u32B;
        st.u32EndTime = static_cast<uint32_t>(kT0) + u32E;
        ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_ADD_EVENT, &st, sizeof(st)));
    }
    auto Events = [&](uint32_t u32Type, uint32_t u32Size, uint32_t u32Page, uint16_t *pu16, uint32_t *pu32Total) {
        VmpFrame stRsp = Call(Req(222)
                                  .Ie(VMP_IE_RES_CODE, Cam(1))
                                  .Ie(4, VMP_TIME_RANGE_S{kT0, kT0 + 20})
                                  .Ie(661, VMP_PAGING_S{u32Size, u32Page})
                                  .Ie(507, U32(u32Type)));
        *pu16 = stRsp.stHead.u16Status;
        VMP_U32_S st{};
        (void)stRsp.IeAs(662, &st);
        *pu32Total = st.u32Value;
        return IesOf<VMP_EVENT_RECORD_S>(stRsp, 660);
    };
    uint16_t u16 = 0;
    uint32_t u32Total = 0;
    auto vec = Events(1, 10, 0, &u16, &u32Total);
    ASSERT_EQ(0u, u16);
    EXPECT_EQ(2u, u32Total);
    ASSERT_EQ(2u, vec.size());
    EXPECT_EQ(1u, vec[0].stResCode.u8ChlID);
    EXPECT_EQ(17u, vec[0].stResCode.u8DevType);
    EXPECT_EQ(1u, vec[0].u32EventWord1);
    EXPECT_EQ(kT0 + 3, vec[0].u32EventWord2);
    EXPECT_EQ(kT0 + 8, vec[0].u32EventWord3);
    vec = Events(0xFFFFFFFFu, 1, 2, &u16, &u32Total); /* event 2 only */
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(3u, u32Total);
    EXPECT_EQ(kT0 + 14, vec[0].u32EventWord2);
    (void)Events(1, 0x80000001u, 1, &u16, &u32Total);
    EXPECT_EQ(102u, u16);

    auto Smart = [&](const VMP_INTG_FILTER_S *pstF, uint16_t *pu16) {
        VmpRequest stReq = Req(226).Ie(VMP_IE_RES_CODE, Cam(1)).Ie(4, VMP_TIME_RANGE_S{kT0 + 5, kT0 + 20});
        if (pstF != nullptr)
            stReq.Ie(664, *pstF);
        VmpFrame stRsp = Call(stReq);
        *pu16 = stRsp.stHead.u16Status;
        return IesOf<VMP_TIME_RANGE_S>(stRsp, 4);
    };
    VMP_INTG_FILTER_S stF{};
    stF.u8Rule = 1;
    auto vecSpan = Smart(&stF, &u16);
    ASSERT_EQ(0u, u16);
    ASSERT_EQ(2u, vecSpan.size());
    EXPECT_EQ(kT0 + 5, vecSpan[0].u32Begin); /* clipped to the range */
    EXPECT_EQ(kT0 + 8, vecSpan[0].u32End);
    EXPECT_EQ(kT0 + 14, vecSpan[1].u32Begin);
    stF.u8Rule = 0;
    EXPECT_EQ(3u, Smart(&stF, &u16).size());
    (void)Smart(nullptr, &u16);
    EXPECT_EQ(102u, u16);
}

/* An external file inside a mounted root plays from 0 over its length;
 * names that leave the root, links and other kinds of file are 102. */
TEST_F(VodBackup, ExternalFilePlaysOnlyInsideARoot)
{
    uint32_t u32Handle = 0;
    ASSERT_EQ(0u, Backup("/media/usb0", &u32Handle));
    VmpFrame stNote;
    ASSERT_TRUE(m_stClient.WaitNotify(207, &stNote, kWaitMs));
    const auto vecFiles = Files();
    ASSERT_EQ(1u, vecFiles.size());
    const std::string strFile = "/media/usb0/" + vecFiles[0];
    auto Open223 = [&](const std::string &str) {
        VMP_FILE_PATH_EX_S stPath{};
        memcpy(stPath.szPath, str.data(), std::min(str.size(), sizeof(stPath.szPath)));
        return ModuleCall(Req(223).Ie(10, U32(3)).Ie(603, stPath));
    };
    VmpFrame stRsp = Open223(strFile);
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_U32_S stTask{};
    VMP_TIME_RANGE_S stLen{};
    ASSERT_TRUE(stRsp.IeAs(3, &stTask));
    ASSERT_TRUE(stRsp.IeAs(4, &stLen));
    EXPECT_EQ(10000u, stLen.u32Begin);
    EXPECT_NEAR(10010.0, stLen.u32End, 1.0);
    ASSERT_EQ(0u, Play(stTask.u32Value, 51)); /* unpaced */
    auto stInfo = DRV_VodSettle(stTask.u32Value);
    EXPECT_TRUE(stInfo.bEnded);
    EXPECT_NEAR(250.0, static_cast<double>(stInfo.u64Frames), 25.0);
    /* The last frame's second; the length counts it whole. */
    EXPECT_EQ(stLen.u32End - 10000, stInfo.u32Pos + 1);
    ASSERT_EQ(0u, Call(Req(205).Ie(3, stTask)).stHead.u16Status);

    ASSERT_EQ(0, mkdir((m_strRoot + "/sub").c_str(), 0755));
    ASSERT_EQ(0, symlink((m_strRoot + "/" + vecFiles[0]).c_str(), (m_strRoot + "/sub/link.ts").c_str()));
    ASSERT_EQ(0, symlink(m_strRoot.c_str(), (m_strRoot + "/loop").c_str()));
    std::ofstream(SYS_Path("/outside.ts")) << "x";
    const std::string astrBad[] = {
        "", "/media/usb0/sub/../" + vecFiles[0], "/media/usb0/sub/link.ts", "/media/usb0/loop/" + vecFiles[0],
        "/media/usb0/sub", "/outside.ts", "/media/usb0/" + vecFiles[0] + "\x01", "/media/usb0/none.ts",
        "media/usb0/" + vecFiles[0],
    };
    for (const std::string &str : astrBad)
        EXPECT_EQ(102u, Open223(str).stHead.u16Status) << str;
}

} // namespace

namespace {

/* A network open over the media port: the client's connection, handed to
 * the driver as the media module does, carries the playback once it
 * sent the token of the answer. */
TEST_F(VodModule, MediaPortOpenPairsTheClientsConnection)
{
    VMP_MEDIA_ADDR_S stAddr{};
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr));
    VMP_RECORD_FILE_S stFile{};
    stFile.u32BeginTime = kT0 + 2;
    stFile.u32EndTime = kT0 + 12;
    VmpFrame stRsp = Call(Req(202).Ie(VMP_IE_RES_CODE, Cam(1)).Ie(501, stAddr).Ie(510, stFile).Ie(502, U32(1)));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_U32_S stTask{};
    VMP_STREAM_SESSION_S stToken{};
    ASSERT_TRUE(stRsp.IeAs(3, &stTask));
    ASSERT_TRUE(stRsp.IeAs(573, &stToken));
    int as32[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, as32));
    m_vecFds.push_back(as32[1]);
    ASSERT_EQ(16, write(as32[1], &stToken, 16));
    DRV_SD_HANDOVER_S stHand{as32[0]};
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_HANDOVER_SOCK, &stHand, sizeof(stHand)));
    ASSERT_TRUE(WaitUntil([&] { return DRV_VodSettle(stTask.u32Value).bConnected; }));
    VodReader stRd(as32[1], true);
    ASSERT_EQ(0u, Play(stTask.u32Value, 9));
    Run(stTask.u32Value, 1000);
    auto vec = stRd.Wait(26);
    EXPECT_EQ(26u, vec.size());
    EXPECT_FALSE(stRd.Bad());
    EXPECT_TRUE(!vec.empty() && vec.front().bKey);
    EXPECT_EQ(0u, Call(Req(205).Ie(3, stTask)).stHead.u16Status);
}

} // namespace

namespace {

/* Two minutes of the gst-rtsp-server camera (640x480, a key frame a
 * second) recorded in files of a minute: the camera's RTP, taken once
 * over RTSP, is replayed into the store on the virtual clock. */
class VodCamera : public VodModule {
protected:
    VodCamera()
    {
        m_pszSegment = "60";
        m_u32RecordMs = 120000;
    }
    const StorClip &Source() override
    {
        static const StorClip s_stClip = [this] {
            std::unique_ptr<TestProcess> pCam;
            uint16_t u16Port = 0;
            NvrCameraStart(*m_pRoot, "640x480", 25, &pCam, &u16Port, 6);
            return u16Port != 0 ? StorClipFromCamera(u16Port, "/cam", 10000) : StorClip{};
        }();
        return s_stClip;
    }
    /* 10401 on the socket: an interleaved task over [begin, end]. */
    uint32_t OpenInterleaved(uint32_t u32Begin, uint32_t u32End, std::unique_ptr<VodReader> *ppRd)
    {
        int as32[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, as32));
        m_vecFds.push_back(as32[0]);
        m_vecFds.push_back(as32[1]);
        VMP_MEDIA_ADDR_S stAddr{};
        EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr));
        VMP_RECORD_FILE_S stFile{};
        stFile.u32BeginTime = u32Begin;
        stFile.u32EndTime = u32End;
        VmpFrame stRsp = ModuleCall(Req(10401)
                                        .Ie(VMP_IE_RES_CODE, Cam(1))
                                        .Ie(502, U32(2))
                                        .Ie(501, stAddr)
                                        .Ie(510, stFile)
                                        .Ie(5016, U32(static_cast<uint32_t>(as32[0])))
                                        .Ie(5017, U32(1)));
        VMP_U32_S stTask{};
        EXPECT_EQ(0u, stRsp.stHead.u16Status);
        EXPECT_TRUE(stRsp.IeAs(3, &stTask));
        *ppRd = std::make_unique<VodReader>(as32[1], true);
        return stTask.u32Value;
    }
    /* Frames the reader got since the last call, once the task settled. */
    std::vector<VodFrame> Take(VodReader &stRd, uint32_t u32Task)
    {
        const uint64_t u64Sent = DRV_VodSettle(u32Task).u64Frames;
        std::vector<VodFrame> vec = stRd.Wait(u64Sent - m_u64Taken);
        EXPECT_EQ(u64Sent - m_u64Taken, vec.size());
        m_u64Taken = u64Sent;
        stRd.Clear();
        return vec;
    }
    uint64_t m_u64Taken = 0;
};

/* 201 finds the recording over its minute files; 10400 gives the camera's parameter sets;
 * ffmpeg receives 202's UDP playback as the camera's 640x480 H.264 over
 * the played range; the interleaved reader gets the camera's frames. */
TEST_F(VodCamera, RecordingIsFoundDescribedAndPlayedAsTheCameraSentIt)
{
    const StorClip &stClip = Source();
    ASSERT_FALSE(stClip.vecSps.empty());
    ASSERT_FALSE(stClip.vecPps.empty());
    VmpFrame stRsp = Call(Req(201)
                              .Ie(VMP_IE_RES_CODE, Cam(1))
                              .Ie(507, U32(0))
                              .Ie(4, VMP_TIME_RANGE_S{static_cast<uint32_t>(kT0 - 60), static_cast<uint32_t>(kT0 + 180)}));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    std::vector<VMP_RECORD_FILE_S> vecFiles;
    for (const VmpIe &stIe : stRsp.vecIes)
        if (stIe.u16Type == 510 && stIe.vecBody.size() >= sizeof(VMP_RECORD_FILE_S)) {
            VMP_RECORD_FILE_S st;
            memcpy(&st, stIe.vecBody.data(), sizeof(st));
            vecFiles.push_back(st);
        }
    /* One run over the minute files (adjacent files of one reason are
     * one result). */
    ASSERT_EQ(1u, vecFiles.size());
    EXPECT_NEAR(kT0, vecFiles[0].u32BeginTime, 1);
    EXPECT_NEAR(kT0 + 120, vecFiles[0].u32EndTime, 1);
    auto vecSeg = DRV_SRSegments();
    ASSERT_GE(vecSeg.size(), 2u);
    std::sort(vecSeg.begin(), vecSeg.end(), [](const auto &a, const auto &b) { return a.u32Begin < b.u32Begin; });
    for (size_t i = 0; i < vecSeg.size(); i++) {
        EXPECT_LE(vecSeg[i].u32End - vecSeg[i].u32Begin, 61u) << i;
        if (i > 0) {
            EXPECT_LE(vecSeg[i].u32Begin, vecSeg[i - 1].u32End + 1) << i;
        }
    }

    stRsp = ModuleCall(Req(10400)
                           .Ie(VMP_IE_RES_CODE, Cam(1))
                           .Ie(5018, U32(3))
                           .Ie(4, VMP_TIME_RANGE_S{static_cast<uint32_t>(kT0 + 70), static_cast<uint32_t>(kT0 + 80)}));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    auto pstDesc = std::make_unique<VMP_MEDIA_DESC_S>();
    ASSERT_TRUE(stRsp.IeAs(5008, pstDesc.get()));
    EXPECT_EQ(stClip.vecSps, std::vector<uint8_t>(pstDesc->au8ParamB, pstDesc->au8ParamB + pstDesc->u32ParamBLen));
    EXPECT_EQ(stClip.vecPps, std::vector<uint8_t>(pstDesc->au8ParamA, pstDesc->au8ParamA + pstDesc->u32ParamALen));

    std::string strProbe;
    ASSERT_NO_FATAL_FAILURE(FfmpegPlayback(kT0 + 70, kT0 + 80, 10, &strProbe));
    EXPECT_NE(std::string::npos, strProbe.find("h264,640,480")) << strProbe;
    const double dDur = atof(strProbe.substr(strProbe.rfind('\n', strProbe.size() - 2) + 1).c_str());
    EXPECT_NEAR(10.0, dDur, 0.5) << strProbe;

    /* Transport 2 over the same range, across the files' border: every
     * frame the camera's, in the camera's order, 40 ms apart. */
    std::unique_ptr<VodReader> pRd;
    const uint32_t u32Task = OpenInterleaved(kT0 + 55, kT0 + 65, &pRd);
    ASSERT_NE(0u, u32Task);
    ASSERT_EQ(0u, ModuleCall(Req(204).Ie(3, U32(u32Task)).Ie(511, VMP_PLAY_CTRL_S{0xFFFFFFFFu, 9})).stHead.u16Status);
    OpenGate(u32Task);
    Run(u32Task, 12000);
    const auto stInfo = DRV_VodSettle(u32Task);
    EXPECT_TRUE(stInfo.bEnded);
    const std::vector<VodFrame> vec = Take(*pRd, u32Task);
    ASSERT_GE(vec.size(), 10u * 25);
    EXPECT_FALSE(pRd->Bad());
    const auto vecCam = VodRtpFrames(stClip.vecPkts);
    ASSERT_FALSE(vecCam.empty());
    size_t ulAt = vecCam.size();
    for (size_t k = 0; k < vecCam.size() && ulAt == vecCam.size(); k++)
        if (vecCam[k] == VodNals(vec[0].vecAu))
            ulAt = k;
    ASSERT_LT(ulAt, vecCam.size()) << "the first frame is none of the camera's";
    EXPECT_TRUE(vec[0].bKey);
    for (size_t i = 0; i < vec.size(); i++) {
        ASSERT_EQ(vecCam[(ulAt + i) % vecCam.size()], VodNals(vec[i].vecAu)) << i;
        if (i > 0) {
            ASSERT_EQ(3600u, vec[i].u32Ts - vec[i - 1].u32Ts) << i;
        }
    }
}

/* Through the module on the interleaved reader: x2, x4, pause, resume,
 * reverse and download on the virtual clock, with the frame times, their
 * order and the positions 206 reports. */
TEST_F(VodCamera, SpeedsPauseReverseAndDownloadOnTheVirtualClock)
{
    std::unique_ptr<VodReader> pRd;
    const uint32_t u32Task = OpenInterleaved(kT0 + 50, kT0 + 90, &pRd);
    ASSERT_NE(0u, u32Task);
    EXPECT_EQ(kT0 + 50, Status(u32Task).u32Time);
    auto Steps = [](const std::vector<VodFrame> &vec, int32_t s32Step, bool bKeys) {
        for (size_t i = 1; i < vec.size(); i++) {
            EXPECT_EQ(s32Step, static_cast<int32_t>(vec[i].u32Ts - vec[i - 1].u32Ts)) << i;
            EXPECT_TRUE(vec[i].bKey || !bKeys) << i;
        }
    };
    ASSERT_EQ(0u, Play(u32Task, 22)); /* x2: 2 s of media a second */
    OpenGate(u32Task);
    Run(u32Task, 1000);
    auto vec = Take(*pRd, u32Task);
    EXPECT_EQ(51u, vec.size());
    ASSERT_FALSE(vec.empty());
    EXPECT_TRUE(vec.front().bKey);
    Steps(vec, 3600, false);
    uint32_t u32Last = vec.back().u32Ts;
    VMP_PLAY_CTRL_S st = Status(u32Task);
    EXPECT_EQ(22u, st.u32PlayCmd);
    EXPECT_EQ(kT0 + 52, st.u32Time);

    ASSERT_EQ(0u, Play(u32Task, 23)); /* x4 */
    OpenGate(u32Task);
    Run(u32Task, 1000);
    vec = Take(*pRd, u32Task);
    EXPECT_NEAR(101, static_cast<double>(vec.size()), 1);
    ASSERT_FALSE(vec.empty());
    EXPECT_EQ(3600u, vec.front().u32Ts - u32Last);
    Steps(vec, 3600, false);
    u32Last = vec.back().u32Ts;
    EXPECT_EQ(kT0 + 56, Status(u32Task).u32Time);

    ASSERT_EQ(0u, Play(u32Task, 100)); /* pause: nothing, the position stays */
    Run(u32Task, 2000);
    EXPECT_TRUE(Take(*pRd, u32Task).empty());
    st = Status(u32Task);
    EXPECT_EQ(100u, st.u32PlayCmd);
    EXPECT_EQ(kT0 + 56, st.u32Time);

    ASSERT_EQ(0u, Play(u32Task, 101)); /* on at x4 from where it stood */
    OpenGate(u32Task);
    Run(u32Task, 480);
    vec = Take(*pRd, u32Task);
    EXPECT_NEAR(49, static_cast<double>(vec.size()), 1);
    ASSERT_FALSE(vec.empty());
    EXPECT_EQ(3600u, vec.front().u32Ts - u32Last);
    Steps(vec, 3600, false);
    EXPECT_EQ(kT0 + 58, Status(u32Task).u32Time);

    ASSERT_EQ(0u, Play(u32Task, 3018)); /* reverse: key frames, a second apart, newest first */
    OpenGate(u32Task);
    Run(u32Task, 3000);
    vec = Take(*pRd, u32Task);
    EXPECT_NEAR(4, static_cast<double>(vec.size()), 1);
    ASSERT_GE(vec.size(), 3u);
    Steps(vec, -90000, true);
    EXPECT_EQ(vec.back().u32Ts, static_cast<uint32_t>(vec.front().u32Ts - 90000 * (vec.size() - 1)));
    const uint32_t u32Back = Status(u32Task).u32Time;
    EXPECT_LT(u32Back, kT0 + 58);
    EXPECT_GE(u32Back, kT0 + 53);
    u32Last = vec.back().u32Ts;

    ASSERT_EQ(0u, Play(u32Task, 51)); /* download: the rest at once, forward */
    OpenGate(u32Task);
    EXPECT_TRUE(DRV_VodSettle(u32Task).bEnded);
    vec = Take(*pRd, u32Task);
    ASSERT_FALSE(vec.empty());
    EXPECT_EQ(3600u, vec.front().u32Ts - u32Last);
    Steps(vec, 3600, false);
    /* From the key frame reversed to up to the last frame of second 90. */
    EXPECT_NEAR(static_cast<double>(kT0 + 91 - u32Back) * 25, static_cast<double>(vec.size()), 26);
    EXPECT_EQ(kT0 + 90, Status(u32Task).u32Time);
}

} // namespace
