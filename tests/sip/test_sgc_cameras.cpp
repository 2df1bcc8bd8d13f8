/*
 * The camera side against sipp cameras on 127.0.0.2: one UAC registers
 * through the digest round while its out-of-call scenario answers every
 * request the recorder then makes (Catalog with two alarm inputs,
 * SUBSCRIBE, DeviceConfig, SetGuard, ConfigDownload, DeviceInfo) and,
 * for a live stream, the INVITE: after the ACK it starts the test camera's
 * PS-over-RTP mode towards the offer's port, a stream-in mixer of the
 * board's driver. The camera side is started once for the suite, on the
 * virtual clock; each test has a login block of its own.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_rtp_depack.h"
#include "src/main/core_main.h"
#include "src/frame/core_res.h"
#include "src/oag/oag_dev.h"
#include "src/rm/rm_internal.h"
#include "src/sip/sgc_main.h"
#include "src/sip/sip_cfg_records.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/sip/sgc_side_env.h"
#include "tests/support/mt_client.h"
#include "tests/support/ps_check.h"
#include "tests/support/test_process.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kPeerWaitMs = 30000;
constexpr uint32_t kAnswerMs = 5000;
/* The recorder's own code: a full one, so the offer's SSRC carries it. */
const char *const kLocal = "34020000002000000001";
const char *const kPassword = "cam-secret-7";
/* What sgc_cam_answer.xml reports. */
constexpr uint16_t kCamKa = 20;
constexpr uint8_t kCamKaFail = 2;
const char *const kInputs[] = {"34020000001340000001", "34020000001340000002"};
constexpr size_t kCamFrames = 30;

struct Status {
    uint32_t u32Id;
    SGC_DEV_STATUS_S st;
};
struct Info {
    uint32_t u32Id;
    std::string strMaker, strModel, strFirmware;
};
struct Reports {
    std::mutex mtx;
    std::vector<Status> vecStatus;
    std::vector<std::pair<uint32_t, SGC_DEV_UPDATE_S>> vecUpdate;
    std::vector<Info> vecInfo;
};
Reports g_stReports;

uint32_t OnStatus(uint32_t u32Id, const SGC_DEV_STATUS_S *pst)
{
    std::lock_guard<std::mutex> lk(g_stReports.mtx);
    g_stReports.vecStatus.push_back({u32Id, *pst});
    return 0;
}

uint32_t OnUpdate(uint32_t u32Id, const SGC_DEV_UPDATE_S *pst)
{
    std::lock_guard<std::mutex> lk(g_stReports.mtx);
    g_stReports.vecUpdate.emplace_back(u32Id, *pst);
    return 0;
}

uint32_t OnDevInfo(uint32_t u32Id, const char *pszMaker, const char *pszModel, const char *pszFirmware)
{
    std::lock_guard<std::mutex> lk(g_stReports.mtx);
    g_stReports.vecInfo.push_back({u32Id, pszMaker, pszModel, pszFirmware});
    return 0;
}

uint32_t OnDevCode(uint32_t u32Id, char szCode[32])
{
    snprintf(szCode, 32, "IPC%u", u32Id);
    return 0;
}

std::vector<Status> StatusesOf(uint32_t u32Id)
{
    std::lock_guard<std::mutex> lk(g_stReports.mtx);
    std::vector<Status> vec;
    for (const Status &st : g_stReports.vecStatus) {
        if (st.u32Id == u32Id)
            vec.push_back(st);
    }
    return vec;
}

uint16_t FreeUdpPort(const char *)
{
    /* kept free for this process until the peer binds it */
    return VmpFreePort();
}

std::string Match(const std::string &str, const std::string &strRe)
{
    std::smatch m;
    return std::regex_search(str, m, std::regex(strRe)) && m.size() > 1 ? m[1].str() : "";
}

std::string ReadText(const std::string &strPath)
{
    std::ifstream ifs(strPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(ifs), std::istreambuf_iterator<char>()};
}

/* The requests sipp received, in order, from its message trace: each
 * "message received" entry that starts with a request line. */
std::vector<std::string> ReceivedRequests(const std::string &strTrace)
{
    const std::string strLog = ReadText(strTrace);
    std::vector<std::string> vec;
    const std::regex reEntry("message received \\[[0-9]+\\] bytes :\n\n");
    for (auto it = std::sregex_iterator(strLog.begin(), strLog.end(), reEntry); it != std::sregex_iterator(); ++it) {
        const size_t ulStart = static_cast<size_t>(it->position(0) + it->length(0));
        size_t ulEnd = strLog.find("\n----", ulStart);
        if (ulEnd == std::string::npos)
            ulEnd = strLog.size();
        std::string str = strLog.substr(ulStart, ulEnd - ulStart);
        if (str.rfind("SIP/2.0 ", 0) != 0)
            vec.push_back(std::move(str));
    }
    return vec;
}

/* The camera side, the platform under it and the fake modules it talks
 * to, up for the whole suite. */
class CameraSide : public AdapterEnv {
public:
    void TestBody() override {}

    void Up()
    {
        ASSERT_EQ(0u, CORE_RegCfgRecords());
        AdapterEnv::SetUp();
        m_pMgr = &AddModule("oag_mgr", FakeModule::Mode::Answer);
        m_pMedia = &AddModule("media", FakeModule::Mode::Answer);
        SGC_SetModHandle(m_pMgr->Handle());
        CFG_SIP_S stSip{};
        ASSERT_EQ(0u, Cfg_Get(CFG_SIP_CMD, &stSip));
        stSip.u8HeartBeatCount = 3;
        stSip.u16HeartBeatInterval = 60;
        m_u16Sip = FreeUdpPort("127.0.0.1");
        stSip.u16SipPort = m_u16Sip;
        snprintf(stSip.szLocalDomain, sizeof(stSip.szLocalDomain), "%s", kLocal);
        ASSERT_EQ(0u, Cfg_Set(CFG_SIP_CMD, &stSip));
        SGC_BASIC_CONF_S stConf{};
        SGC_GetBasicConf(&stConf);
        snprintf(stConf.szLocalCode, sizeof(stConf.szLocalCode), "%s", kLocal);
        SGC_SetBasicConf(&stConf);
        const SGC_MGR_FUNCS_S stMgr = {nullptr, OnDevCode, OnDevInfo};
        SGC_SetMgrFuncs(&stMgr);
        ASSERT_EQ(0u, SGC_Dim_Init());
        uint32_t u32Ret = 1;
        for (int i = 0; i < 5 && u32Ret != 0; i++) { /* another process may take the free port first */
            if (i > 0)
                m_u16Sip = FreeUdpPort("127.0.0.1");
            u32Ret = SGC_Init_SipServer(stConf.u32Started != 0 ? 1 : 0, m_u16Sip);
        }
        ASSERT_EQ(0u, u32Ret);
    }
    void Down()
    {
        SGC_SetMgrFuncs(nullptr);
        SGC_DIM_Hold(false);
        EXPECT_TRUE(SGC_DIM_WaitIdle(kPeerWaitMs));
        SGC_Dim_Destroy();
        AdapterEnv::TearDown();
    }

    FakeModule *m_pMgr = nullptr;
    FakeModule *m_pMedia = nullptr;
    uint16_t m_u16Sip = 0;
    using AdapterEnv::Advance;
    using AdapterEnv::m_pLog;
    using AdapterEnv::m_pRoot;
};

struct LiveCase;

/* One sipp camera: the registering call and the answering scenario. */
struct SippCamera {
    std::string strCode;
    uint16_t u16Port = 0;      /* its SIP port on 127.0.0.2 */
    uint16_t u16MediaPort = 0; /* what its SDP names */
    std::string strTrace;      /* its message trace */
    std::unique_ptr<TestProcess> upProc;
};

class SgcCameras : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pSide = new CameraSide();
        s_pSide->Up();
    }
    static void TearDownTestSuite()
    {
        if (s_pSide != nullptr)
            s_pSide->Down();
        delete s_pSide;
        s_pSide = nullptr;
    }
    void SetUp() override { ASSERT_NE(0, s_pSide->m_u16Sip); }

    /* A fresh block for a channel, with no reports of an earlier one. */
    static void Login(uint32_t u32Id, const std::string &strCode, uint16_t u16KA = 45, uint8_t u8Fail = 3)
    {
        {
            std::lock_guard<std::mutex> lk(g_stReports.mtx);
            std::erase_if(g_stReports.vecStatus, [&](const Status &st) { return st.u32Id == u32Id; });
            std::erase_if(g_stReports.vecUpdate, [&](const auto &pr) { return pr.first == u32Id; });
            std::erase_if(g_stReports.vecInfo, [&](const Info &st) { return st.u32Id == u32Id; });
        }
        SGC_LOGIN_PARAM_S st{};
        snprintf(st.szGBCode, sizeof(st.szGBCode), "%s", strCode.c_str());
        snprintf(st.szPassword, sizeof(st.szPassword), "%s", kPassword);
        st.u32Expires = 3600;
        st.u16KAInterval = u16KA;
        st.u8KAFailCount = u8Fail;
        ASSERT_EQ(0u, SGC_RM_LoginBlock(u32Id, &st, OnStatus, OnUpdate));
    }
    /* sipp as the camera of strCode on pszIp; bLive: it stays until the
     * recorder ends a call. Its media: the codec's option and the size. */
    static SippCamera StartCamera(const std::string &strCode, const char *pszIp, bool bLive,
                                  const char *pszCodec = "--h264", const char *pszSize = "352x288")
    {
        SippCamera st;
        st.strCode = strCode;
        st.u16Port = FreeUdpPort(pszIp);
        /* sipp binds its audio pair there and its video pair at the two
         * after it: all four kept free for this process (one taken by
         * another process's peer ended sipp at its start) */
        st.u16MediaPort = VmpFreePorts(4);
        const std::string strDir = s_pSide->m_pRoot->Dir();
        st.strTrace = strDir + "/sipp-" + strCode + ".log";
        const std::string strSip = std::to_string(s_pSide->m_u16Sip);
        st.upProc = std::make_unique<TestProcess>(
            std::vector<std::string>{
                "sipp", "127.0.0.1:" + strSip, "-sf", TestSourceDir() + "/tests/sip/sgc_cam_register.xml", "-oocsf",
                TestSourceDir() + "/tests/sip/sgc_cam_answer.xml", "-i", pszIp, "-p", std::to_string(st.u16Port),
                "-t", "u1", "-m", "1", "-s", strCode, "-au", strCode, "-ap", kPassword,
                /* the digest covers the Request-URI, user included */
                "-auth_uri", std::string(kLocal) + "@127.0.0.1:" + strSip, "-key", "realm", kLocal, "-key", "live",
                bLive ? "yes" : "no", "-key", "camera", TestBinary("tests/support/nvr_gst_rtsp_camera"), "-key", "codec",
                pszCodec, "-key", "size", pszSize, "-mi", pszIp,
                "-mp", std::to_string(st.u16MediaPort), "-trace_msg", "-message_file", st.strTrace, "-nostdin",
                "-timeout", "30s", "-timeout_error"},
            strDir);
        return st;
    }
    static void Finish(SippCamera &st)
    {
        int s32Code = -1;
        ASSERT_TRUE(st.upProc->Wait(kPeerWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << st.upProc->Stderr() << st.upProc->Stdout();
    }
    static std::pair<uint8_t, uint8_t> State(uint32_t u32Id) { return SgcLoginState(u32Id); }
    static void Pass(uint64_t u64Ms)
    {
        SgcPass([](uint64_t u) { s_pSide->Advance(u); }, s_pSide->m_pMgr->Handle(), u64Ms);
    }
    /* A camera's reports: it went on-line once, from where it registered. */
    static void ExpectOnlineFrom(uint32_t u32Id, const SippCamera &stCam, const uint8_t au8Ip[4])
    {
        const std::vector<Status> vec = StatusesOf(u32Id);
        ASSERT_EQ(1u, vec.size());
        EXPECT_EQ(SGC_DEV_ONLINE, vec[0].st.u8Status);
        EXPECT_EQ(stCam.u16Port, vec[0].st.u16Port);
        EXPECT_EQ(BP_ADDR_FAMILY_IPV4, vec[0].st.stAddr.u16Family);
        EXPECT_EQ(0, memcmp(au8Ip, vec[0].st.stAddr.au8Addr, 4));
    }

    static void RunLive(const LiveCase &c);

    static CameraSide *s_pSide;
};
CameraSide *SgcCameras::s_pSide = nullptr;

/* The whole registration of a real digest client: 401, the authenticated
 * REGISTER, 200 with Date and Expires (checked by the scenario); the
 * recorder then asks Catalog and subscribes, and once the camera has
 * listed itself and two alarm inputs, sends DeviceConfig, SetGuard to each
 * input, ConfigDownload and DeviceInfo, in that order. The camera manager
 * hears of the inputs, the channel, the device information and, once both
 * answers are in, on-line with the camera's address and port. The
 * keep-alive after that is answered with the interval the camera reported
 * (checked by the scenario), and silence for that interval times the
 * reported count takes the camera off-line. */
TEST_F(SgcCameras, SippCameraRegistersIsLearntAndGoesSilent)
{
    const std::string strCode = "34020000001320000005";
    Login(5, strCode);
    SippCamera stCam = StartCamera(strCode, "127.0.0.2", false);
    Finish(stCam);
    EXPECT_TRUE(SGC_DIM_WaitIdle(kAnswerMs));
    const uint8_t au8Cam[4] = {127, 0, 0, 2};
    ExpectOnlineFrom(5, stCam, au8Cam);

    const std::vector<std::string> vecReq = ReceivedRequests(stCam.strTrace);
    struct Want {
        const char *pszWhat;
        std::string strRe;
    };
    const std::string strTo = "^[A-Z]+ sip:[0-9]+@127\\.0\\.0\\.2:" + std::to_string(stCam.u16Port) + " SIP/2\\.0\r\n";
    const std::vector<Want> vecWant = {
        {"catalog query", "^MESSAGE [^]*<CmdType>Catalog</CmdType>[^]*<DeviceID>" + strCode + "</DeviceID>"},
        {"catalog subscription", "^SUBSCRIBE [^]*\r\nEvent: Catalog[^]*\r\nExpires: 3600\r\n"},
        {"settings of record 131", "^MESSAGE [^]*<CmdType>DeviceConfig</CmdType>[^]*<HeartBeatInterval>60</"
                                   "HeartBeatInterval>[^]*<HeartBeatCount>3</HeartBeatCount>"},
        {"guard of the first input", std::string("^MESSAGE [^]*<DeviceID>") + kInputs[0] + "</DeviceID>[^]*SetGuard"},
        {"guard of the second input", std::string("^MESSAGE [^]*<DeviceID>") + kInputs[1] + "</DeviceID>[^]*SetGuard"},
        {"settings query", "^MESSAGE [^]*<CmdType>ConfigDownload</CmdType>[^]*<ConfigType>BasicParam"},
        {"device information query", "^MESSAGE [^]*<CmdType>DeviceInfo</CmdType>"},
    };
    /* the scenario's own keep-alive answer aside, these and no more */
    ASSERT_EQ(vecWant.size(), vecReq.size());
    for (size_t i = 0; i < vecWant.size(); i++) {
        SCOPED_TRACE(vecWant[i].pszWhat);
        EXPECT_TRUE(std::regex_search(vecReq[i], std::regex(vecWant[i].strRe))) << vecReq[i];
        EXPECT_TRUE(std::regex_search(vecReq[i], std::regex(strTo))) << vecReq[i];
    }
    {
        std::lock_guard<std::mutex> lk(g_stReports.mtx);
        std::vector<SGC_DEV_UPDATE_S> vec;
        for (const auto &pr : g_stReports.vecUpdate) {
            if (pr.first == 5)
                vec.push_back(pr.second);
        }
        ASSERT_EQ(4u, vec.size());
        EXPECT_EQ(SGC_UPDATE_ALARM_IN, vec[0].u8Kind);
        EXPECT_EQ(1u, vec[0].u8Clear);
        EXPECT_EQ(SGC_UPDATE_CHANNEL, vec[1].u8Kind);
        EXPECT_STREQ("gate", vec[1].szName);
        for (size_t i = 0; i < 2; i++) {
            EXPECT_EQ(SGC_UPDATE_ALARM_IN, vec[2 + i].u8Kind);
            EXPECT_STREQ(kInputs[i], vec[2 + i].szGBCode);
        }
        std::vector<Info> vecInfo;
        std::copy_if(g_stReports.vecInfo.begin(), g_stReports.vecInfo.end(), std::back_inserter(vecInfo),
                     [](const Info &st) { return st.u32Id == 5; });
        ASSERT_EQ(1u, vecInfo.size());
        EXPECT_EQ("Maker", vecInfo[0].strMaker);
        EXPECT_EQ("PS-1", vecInfo[0].strModel);
        EXPECT_EQ("V1.0", vecInfo[0].strFirmware);
    }

    EXPECT_EQ(std::make_pair(uint8_t{SGC_CB_REGISTERED}, uint8_t{1}), State(5));
    Pass(kCamKa * kCamKaFail * 1000u - 5000u);
    EXPECT_EQ(std::make_pair(uint8_t{SGC_CB_REGISTERED}, uint8_t{1}), State(5));
    Pass(25000); /* past the silence, then a full poll (one may be skipped) */
    EXPECT_TRUE(WaitUntil([] { return State(5) == std::make_pair(uint8_t{SGC_CB_IDLE}, uint8_t{0}); }, kAnswerMs));
    /* the manager hears of the off-line state after the state changed */
    std::vector<Status> vec;
    EXPECT_TRUE(WaitUntil([&] { return (vec = StatusesOf(5)).size() >= 2; }, kAnswerMs));
    ASSERT_EQ(2u, vec.size());
    EXPECT_EQ(SGC_DEV_OFFLINE, vec[1].st.u8Status);
    EXPECT_FALSE(s_pSide->m_pLog->Has(kPassword));
    EXPECT_EQ(0u, SGC_RM_LogoutBlock(5));
}

/* A request of the media layer to the camera manager. */
BP_MSG_HEAD_S *MediaRequest(FakeModule *pMedia, FakeModule *pMgr, uint16_t u16Cmd, uint32_t u32Seq)
{
    BP_MSG_HEAD_S *pst = nullptr;
    EXPECT_EQ(0u, BP_AllocMsgData(pMedia->Id(), &pst));
    pst->u16Command = u16Cmd;
    pst->u32SeqNum = u32Seq;
    pst->u32SrcModId = pMedia->Id();
    pst->u32DstModId = pMgr->Id();
    pst->u32SrcModHandle = pMedia->Handle();
    return pst;
}

/* The media address a 10001 answer carries (and, when asked, its stream
 * description). */
bool SetupAnswerAddr(FakeModule *pMedia, size_t ulIndex, VMP_MEDIA_ADDR_S *pstAddr,
                     VMP_MEDIA_DESC_S *pstDesc = nullptr)
{
    const std::vector<uint8_t> vec = pMedia->Bytes(ulIndex);
    BP_MSG_HEAD_S *pstRsp = nullptr;
    if (BP_CreateLengthMsg(pMedia->Id(), static_cast<uint32_t>(vec.size()), &pstRsp) != 0)
        return false;
    memcpy(pstRsp, vec.data(), vec.size());
    VMP_OBJ_PTR<VMP_MEDIA_SETUP_FOR_IPC_MSG_S> pstObj(
        static_cast<VMP_MEDIA_SETUP_FOR_IPC_MSG_S *>(VMP_CreateMediaSetupForIpcMsg(pMedia->Id(), nullptr, nullptr)));
    (void)VMP_CreateRspMsg(pstObj.get(), pstRsp);
    const bool bOk = VMP_Decode_Rsp(pstObj.get()) == 0 && pstObj->stRspMediaAddr.Count() == 1;
    if (bOk)
        *pstAddr = *pstObj->stRspMediaAddr.At(0);
    if (bOk && pstDesc != nullptr && pstObj->stMediaDesc.Body() != nullptr)
        *pstDesc = *pstObj->stMediaDesc.Body();
    BP_FreeMsgData(pstObj->pstReqMsg); /* the object made one; the deleter leaves it */
    BP_FreeMsgData(pstObj->pstRspMsg);
    return bOk;
}

/* A live stream from a sipp camera: the INVITE carries the offer for the
 * mixer's port (c=, m=, y=, f= and Subject, as sipp received it); sipp's
 * 200 becomes the 10001 answer with its media address; the start sends the
 * ACK, upon which sipp starts the camera's PS over RTP towards the offer.
 * The mixer keeps the packets: RTP as offered (payload 96, the offer's
 * SSRC, a stamp and a marker per frame), the program stream checked byte
 * by byte where it starts, and the frames the recording store's
 * depacketiser takes from it are what ffprobe reads as h264 at the
 * camera's size. The release is a BYE that sipp answers. */
/* One live stream from a sipp camera whose media is of the case's codec
 * and size. */
struct LiveCase {
    const char *pszName;
    uint32_t u32Id;
    const char *pszCode;
    const char *pszOption, *pszSize; /* the camera's media */
    int s32Codec;
    const char *pszFormat, *pszProbe; /* ffprobe's input format and reading */
};

void SgcCameras::RunLive(const LiveCase &c)
{
    const std::string strCode = c.pszCode;
    const uint32_t u32Id = c.u32Id;
    Login(u32Id, strCode);
    constexpr uint64_t kMixer = 0x5347;
    uint16_t u16Mixer = 0;
    for (int i = 0; i < 50 && u16Mixer == 0; i++) {
        const uint16_t u16Try = VmpFreePorts(2); /* RTP and RTCP, both this process's */
        if (DRV_SDMixerOpenUdp(kMixer, u16Try) == 0)
            u16Mixer = u16Try;
    }
    ASSERT_NE(0, u16Mixer);
    SippCamera stCam = StartCamera(strCode, "127.0.0.2", true, c.pszOption, c.pszSize);
    /* learnt first: its catalog sets the channel's resolutions */
    ASSERT_TRUE(WaitUntil([&] { return !StatusesOf(u32Id).empty(); }, kPeerWaitMs)) << stCam.upProc->Stderr();
    const uint8_t au8Cam[4] = {127, 0, 0, 2};
    ExpectOnlineFrom(u32Id, stCam, au8Cam);
    CFG_GB_RESOLUTION_S stRes{};
    CORE_GetChlResCode(DEV_GET_ACHANN_NUM() + u32Id, &stRes.stResCode);
    stRes.au32Code[0] = 5;
    stRes.au32Code[1] = 3;
    ASSERT_EQ(0u, Cfg_Set(CFG_GB_RESOLUTION_CMD, &stRes));

    FakeModule *pMedia = s_pSide->m_pMedia;
    const size_t ulSetups = pMedia->CountCmd(10001), ulStarts = pMedia->CountCmd(10002);
    SGC_INVITE_PARAM_S stParam{};
    stParam.u16RecvPort = u16Mixer;
    snprintf(stParam.szRecvAddr, sizeof(stParam.szRecvAddr), "127.0.0.1");
    stParam.u32StreamType = 1;
    BP_MSG_HEAD_S *pstReq = MediaRequest(pMedia, s_pSide->m_pMgr, 10001, 61);
    stParam.pstReqMsg = pstReq;
    uint32_t u32CB = 0xFFFF;
    ASSERT_EQ(0u, SGC_DSM_Invite(&stParam, ("IPC" + std::to_string(u32Id)).c_str(), &u32CB));
    BP_FreeMsgData(pstReq);
    ASSERT_TRUE(pMedia->WaitCmd(10001, ulSetups + 1));
    {
        const size_t i = pMedia->IndexOfCmd(10001, ulSetups);
        ASSERT_NE(SIZE_MAX, i);
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, pMedia->Head(i).u8Type);
        VMP_MEDIA_ADDR_S stAddr{};
        auto upDesc = std::make_unique<VMP_MEDIA_DESC_S>();
        ASSERT_TRUE(SetupAnswerAddr(pMedia, i, &stAddr, upDesc.get()));
        EXPECT_EQ(stCam.u16MediaPort, stAddr.u16Port);
        /* what a client's live answer names (IE 626): the camera's payload
         * type, the rebuilt stream's codec (PS with no f=: H.264), no audio */
        EXPECT_EQ(96u, upDesc->u8VideoPt);
        EXPECT_EQ(2u, upDesc->au8Reserved[0]);
        EXPECT_EQ(0u, upDesc->au8Reserved[1]);
        EXPECT_EQ(BP_ADDR_FAMILY_IPV4, stAddr.stAddr.u16Family);
        EXPECT_EQ(0, memcmp(au8Cam, stAddr.stAddr.au8Addr, 4));
    }
    BP_MSG_HEAD_S *pstStart = MediaRequest(pMedia, s_pSide->m_pMgr, 10002, 62);
    EXPECT_EQ(0u, SGC_DSM_Start(u32CB, pstStart));
    BP_FreeMsgData(pstStart);
    ASSERT_TRUE(pMedia->WaitCmd(10002, ulStarts + 1));
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, pMedia->Head(pMedia->IndexOfCmd(10002, ulStarts)).u8Type);

    /* the camera's frames, as the mixer keeps them */
    std::vector<DRV_SD_PACKET_S> vecKept;
    auto Frames = [&] {
        (void)DRV_SDTapTake(kMixer, &vecKept, SIZE_MAX);
        return static_cast<size_t>(std::count_if(vecKept.begin(), vecKept.end(), [](const DRV_SD_PACKET_S &st) {
            return st.u32Slot == DRV_SD_SLOT_VIDEO_RTP && st.vecData.size() > 1 && (st.vecData[1] & 0x80) != 0;
        }));
    };
    EXPECT_TRUE(WaitUntil([&] { return Frames() >= kCamFrames; }, kPeerWaitMs)) << Frames();
    EXPECT_EQ(0u, SGC_DSM_Release(u32CB));
    Finish(stCam);
    EXPECT_EQ(0u, SGC_DSM_BlockCount());
    EXPECT_EQ(0u, DRV_SDMixerDelete(kMixer));

    /* the offer as sipp received it */
    const std::vector<std::string> vecReq = ReceivedRequests(stCam.strTrace);
    const auto itInv = std::find_if(vecReq.begin(), vecReq.end(),
                                    [](const std::string &str) { return str.rfind("INVITE ", 0) == 0; });
    ASSERT_NE(vecReq.end(), itInv);
    const std::string &strInv = *itInv;
    EXPECT_EQ(0u, strInv.rfind("INVITE sip:" + strCode + "@127.0.0.2:" + std::to_string(stCam.u16Port) + " SIP/2.0\r\n",
                               0))
        << strInv;
    const std::string strSsrc = Match(strInv, "\r\ny=(0[0-9]{9})\r\n");
    /* "0", the recorder's code's characters 4 to 8, the session counter */
    EXPECT_EQ(0u, strSsrc.rfind("020000", 0)) << strInv;
    EXPECT_TRUE(std::regex_search(strInv, std::regex("\r\nSubject: " + strCode + ":0[0-9]+," + kLocal + ":[0-9]+\r\n")))
        << strInv;
    EXPECT_NE(std::string::npos, strInv.find("\r\nc=IN IP4 127.0.0.1\r\n")) << strInv;
    EXPECT_NE(std::string::npos, strInv.find("\r\nm=video " + std::to_string(u16Mixer) + " RTP/AVP 96\r\n")) << strInv;
    EXPECT_NE(std::string::npos, strInv.find("\r\na=rtpmap:96 PS/90000\r\n")) << strInv;
    EXPECT_NE(std::string::npos, strInv.find("\r\nf=v//3///a///\r\n")) << strInv; /* stream mode 1's code */
    const auto itAck = std::find_if(vecReq.begin(), vecReq.end(),
                                    [](const std::string &str) { return str.rfind("ACK ", 0) == 0; });
    const auto itBye = std::find_if(vecReq.begin(), vecReq.end(),
                                    [](const std::string &str) { return str.rfind("BYE ", 0) == 0; });
    ASSERT_NE(vecReq.end(), itAck);
    ASSERT_NE(vecReq.end(), itBye);
    EXPECT_LT(itAck, itBye);
    for (const std::string *pstr : {&*itAck, &*itBye})
        EXPECT_EQ(Match(strInv, "\r\nCall-ID: ([^\r]+)"), Match(*pstr, "\r\nCall-ID: ([^\r]+)")) << *pstr;

    /* the RTP and the program stream in it */
    std::vector<PsRtpPacket> vecPkts;
    for (const DRV_SD_PACKET_S &st : vecKept) {
        PsRtpPacket stPkt;
        if (st.u32Slot == DRV_SD_SLOT_VIDEO_RTP && PsRtpParse(st.vecData.data(), st.vecData.size(), &stPkt))
            vecPkts.push_back(std::move(stPkt));
    }
    ASSERT_FALSE(vecPkts.empty());
    std::vector<uint8_t> vecPs;
    EXPECT_EQ("", PsRtpCheck(vecPkts, static_cast<uint32_t>(std::stoul(strSsrc)), &vecPs));
    const std::vector<uint8_t> &vecFirst = vecPkts.front().vecPayload;
    ASSERT_GE(vecFirst.size(), 14u);
    const uint8_t au8Pack[4] = {0, 0, 1, 0xBA};
    EXPECT_EQ(0, memcmp(au8Pack, vecFirst.data(), 4));
    EXPECT_EQ(0x44u, vecFirst[4] & 0xC4u); /* MPEG-2 */
    size_t ulPos = 14 + (vecFirst[13] & 7u);
    std::string strIds;
    while (ulPos + 6 <= vecFirst.size() && strIds.size() < 9) {
        ASSERT_EQ(0, memcmp(au8Pack, vecFirst.data() + ulPos, 3)) << ulPos;
        char ac[4];
        snprintf(ac, sizeof(ac), "%02X ", vecFirst[ulPos + 3]);
        strIds += ac;
        ulPos += 6 + ((static_cast<size_t>(vecFirst[ulPos + 4]) << 8) | vecFirst[ulPos + 5]);
    }
    EXPECT_EQ("BB BC E0 ", strIds); /* system header, stream map, then the first video PES */

    DrvRtpDepack stDep;
    std::vector<uint8_t> vecEs;
    size_t ulAus = 0;
    bool bFirstKey = false;
    std::string strAus; /* what came out, for a failure's message */
    for (const DRV_SD_PACKET_S &st : vecKept) {
        if (st.u32Slot == DRV_SD_SLOT_VIDEO_RTP)
            stDep.Take(st.vecData, [&](DRV_RTP_AU_S &&stAu) {
                if (ulAus++ == 0)
                    bFirstKey = stAu.bKey;
                strAus += std::to_string(stAu.u32Ts) + (stAu.bKey ? "K " : " ");
                vecEs.insert(vecEs.end(), stAu.vecData.begin(), stAu.vecData.end());
            });
    }
    EXPECT_EQ(c.s32Codec, stDep.s32Codec);
    EXPECT_TRUE(bFirstKey);
    /* the marker ends each, the last one too */
    EXPECT_EQ(kCamFrames, ulAus) << "dropped " << stDep.u64Dropped << "; units out: " << strAus
                                 << "; as sent (stamp:packets:bytes): " << [&] {
                                        std::string str;
                                        for (size_t i = 0; i < vecPkts.size(); i++) {
                                            size_t j = i, ulBytes = 0;
                                            for (; j < vecPkts.size() && vecPkts[j].u32Ts == vecPkts[i].u32Ts; j++)
                                                ulBytes += vecPkts[j].vecPayload.size();
                                            str += std::to_string(vecPkts[i].u32Ts) + ":" + std::to_string(j - i) + ":" +
                                                   std::to_string(ulBytes) + " ";
                                            i = j - 1;
                                        }
                                        return str;
                                    }();
    const std::string strEs = s_pSide->m_pRoot->Dir() + "/camera." + c.pszFormat;
    {
        std::ofstream ofs(strEs, std::ios::binary);
        ofs.write(reinterpret_cast<const char *>(vecEs.data()), static_cast<std::streamsize>(vecEs.size()));
    }
    TestProcess stProbe({TestWhich("ffprobe"), "-v", "error", "-f", c.pszFormat, "-i", strEs, "-count_frames",
                         "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0"},
                        s_pSide->m_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stProbe.Wait(kPeerWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code) << stProbe.Stderr();
    EXPECT_EQ(std::string(c.pszProbe) + "\n", stProbe.Stdout()) << stProbe.Stderr();
    EXPECT_EQ(0u, SGC_RM_LogoutBlock(u32Id));
}

TEST_F(SgcCameras, SippCameraStreamsLiveIntoTheMixer)
{
    const LiveCase astCases[] = {
        {"h264 through the muxer", 6, "34020000001320000006", "--h264", "352x288", DRV_CODEC_H264, "h264",
         "h264,352,288,30"},
        {"h265 through the board's packer", 9, "34020000001320000009", "--h265", "320x240", DRV_CODEC_H265, "hevc",
         "hevc,320,240,30"},
    };
    for (const LiveCase &c : astCases) {
        SCOPED_TRACE(c.pszName);
        RunLive(c);
    }
}

const BP_MT_DESC_S g_stMtList = {BP_MT_KIND_CMD, 0, "sgc-device-list", "To display SGC Device list CB.", 0, 0};
const BP_MT_DESC_S g_stMtId = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "Channel ID (0 - print all)", 0, -1};

/* Two sipp cameras, on 127.0.0.2 and 127.0.0.3, register at once: each is
 * asked, learnt and reported on-line from its own address and port, the
 * recorder's requests to each naming that camera alone, and
 * "sgc-device-list" shows both registered and on-line. */
TEST_F(SgcCameras, TwoSippCamerasRegisterAtOnce)
{
    struct Cam {
        uint32_t u32Id;
        const char *pszCode;
        const char *pszIp;
        uint8_t au8Ip[4];
        SippCamera st;
    } astCams[] = {
        {7, "34020000001320000007", "127.0.0.2", {127, 0, 0, 2}, {}},
        {8, "34020000001320000008", "127.0.0.3", {127, 0, 0, 3}, {}},
    };
    for (Cam &c : astCams)
        Login(c.u32Id, c.pszCode);
    for (Cam &c : astCams)
        c.st = StartCamera(c.pszCode, c.pszIp, false);
    for (Cam &c : astCams) {
        SCOPED_TRACE(c.pszCode);
        Finish(c.st);
    }
    EXPECT_TRUE(SGC_DIM_WaitIdle(kAnswerMs));
    ASSERT_EQ(0u, BP_MT_RegMtCmd(s_pSide->m_pMgr->Handle(), SGC_Dev_MtShowList, 1, &g_stMtList, &g_stMtId, nullptr));
    const std::string strList = TestRunMt("run oag_mgr sgc-device-list 0");
    for (Cam &c : astCams) {
        SCOPED_TRACE(c.pszCode);
        ExpectOnlineFrom(c.u32Id, c.st, c.au8Ip);
        const std::vector<std::string> vecReq = ReceivedRequests(c.st.strTrace);
        EXPECT_EQ(7u, vecReq.size());
        for (const std::string &str : vecReq) {
            /* the camera itself, or one of its alarm inputs */
            EXPECT_TRUE(std::regex_search(
                str, std::regex(std::string("^[A-Z]+ sip:[0-9]+@") + c.pszIp + ":" + std::to_string(c.st.u16Port) +
                                " SIP/2\\.0\r\n[^]*<DeviceID>(" + c.pszCode + "|3402000000134000000[12])</DeviceID>")))
                << str;
        }
        std::ostringstream osRow; /* (a stream: -O3 misreads the chain of + here) */
        osRow << " " << c.u32Id << " +2 +1 +" << c.pszCode << " +" << c.pszIp << ":" << c.st.u16Port;
        EXPECT_TRUE(std::regex_search(strList, std::regex(osRow.str()))) << strList;
        EXPECT_EQ(0u, SGC_RM_LogoutBlock(c.u32Id));
    }
    BP_MT_ResetAll();
}

} // namespace
