/*
 * The RTSP server against raw-socket clients on loopback: connection rules,
 * Digest logins, live sessions with an in-process "media", deadlines on the
 * virtual clock, and hostile clients.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/drv/drv_media.h"
#include "platform/sys/sys_board.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/frame/core_text.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/net/net_cfg.h"
#include "src/ons/ons.h"
#include "src/ons/ons_rtsp.h"
#include "src/ons/ons_rtsp_internal.h"
#include "src/vmp_msg/vmp_msg_chl_talk.h"
#include "src/vmp_msg/vmp_msg_live.h"
#include "src/vmp_msg/vmp_msg_vod_session.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/support/netns_lab.h"
#include "tests/support/test_root.h"

namespace {

constexpr int kWaitMs = 5000;

/* What the in-process peers share: a module under a name, the requests it
 * got, and a status per command (0 answers, 1 keeps silent, any other
 * value fails with it). The derived peer's destructor stops the module
 * before its own members go. */
template <class REQ>
class PeerModule {
public:
    void SetStatus(uint16_t u16Cmd, uint16_t u16Status)
    {
        std::lock_guard lk(m_mtx);
        m_mapStatus[u16Cmd] = u16Status;
    }
    std::vector<REQ> Reqs(uint16_t u16Cmd)
    {
        std::lock_guard lk(m_mtx);
        std::vector<REQ> vec;
        for (const REQ &st : m_vecReqs)
            if (st.u16Cmd == u16Cmd)
                vec.push_back(st);
        return vec;
    }
    bool WaitCount(uint16_t u16Cmd, size_t ulNum)
    {
        return WaitUntil([&] { return Reqs(u16Cmd).size() >= ulNum; }, kWaitMs);
    }

protected:
    void Start(const char *pszName, uint32_t (*pfnProc)(BP_MSG_HEAD_S *, void *), void *pArg)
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
    void Stop() { (void)BP_ModDeInit(m_hMod); }
    /* Keeps the request (under the lock, with fnMore reading the peer's
     * settings): the status its command gets. */
    template <class F>
    uint16_t Record(const REQ &stReq, F fnMore)
    {
        std::lock_guard lk(m_mtx);
        m_vecReqs.push_back(stReq);
        fnMore();
        auto it = m_mapStatus.find(stReq.u16Cmd);
        return it == m_mapStatus.end() ? 0 : it->second;
    }
    /* Sends the object's answer: success for status 0, else failure. */
    void Answer(VMP_MSG_OBJ_S *pstObj, uint16_t u16Status)
    {
        pstObj->pstRspMsg->u8Type = u16Status == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
        pstObj->pstRspMsg->u16Status = u16Status;
        (void)BP_SendRespMsg(m_hMod, pstObj->pstRspMsg);
        BP_FreeMsgData(pstObj->pstRspMsg);
        pstObj->pstRspMsg = nullptr;
    }

    uint32_t m_hMod = 0;
    uint32_t m_u32Id = 0;
    std::mutex m_mtx;
    std::vector<REQ> m_vecReqs;
    std::map<uint16_t, uint16_t> m_mapStatus;
};

/* "media" as the RTSP server sees it: answers describe (an H.264 stream
 * with G.711 audio; for a talk G.711 u-law with a u-law back channel),
 * setup (server port 6970, handles from 100), the talk's setup (port 7000,
 * handle 500), play and stop, or keeps a command's requests unanswered, or
 * fails them. */
struct MediaReq {
    uint16_t u16Cmd;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Stream = 0;
    uint32_t u32Trans = 0;
    uint32_t u32Fd = 0;
    uint32_t u32Track = 0;
    uint32_t u32Talk = 0;   /* describe: IE 8 */
    uint32_t u32Handle = 0; /* talk setup, play, stop: IE 3 */
    uint16_t u16Port = 0;
    std::string strAddr;
    std::vector<uint32_t> vecHandles;
};
class MediaPeer : public PeerModule<MediaReq> {
public:
    using Req = MediaReq;
    MediaPeer() { Start("media", &MediaPeer::Proc, this); }
    ~MediaPeer() { Stop(); }
    void SetVideo(uint32_t u32Encode)
    {
        std::lock_guard lk(m_mtx);
        m_u32Video = u32Encode;
    }
    /* A talk describe answer without its back-channel description. */
    void SetNoBackChl(bool bNone)
    {
        std::lock_guard lk(m_mtx);
        m_bNoBackChl = bNone;
    }

private:
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *p = static_cast<MediaPeer *>(pArg);
        if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
            return 0;
        VMP_MSG_OBJ_S *pstObj = nullptr;
        switch (pstMsg->u16Command) {
        case VMP_MSG_MEDIA_DESCRIBE:
            pstObj = VMP_CreateMediaDescribeMsg(p->m_u32Id, pstMsg, nullptr);
            break;
        case VMP_MSG_MEDIA_SETUP:
            pstObj = VMP_CreateMediaSetupMsg(p->m_u32Id, pstMsg, nullptr);
            break;
        case VMP_MSG_MEDIA_PLAY:
            pstObj = VMP_CreateMediaPlayMsg(p->m_u32Id, pstMsg, nullptr);
            break;
        case VMP_MSG_MEDIA_STOP:
            pstObj = VMP_CreateMediaStopMsg(p->m_u32Id, pstMsg, nullptr);
            break;
        case VMP_MSG_UPONVIF_SETUP_TALK:
            pstObj = VMP_CreateUponvifSetupTalkMsg(p->m_u32Id, pstMsg, nullptr);
            break;
        case VMP_MSG_UPONVIF_PLAY_TALK:
            pstObj = VMP_CreateUponvifPlayTalkMsg(p->m_u32Id, pstMsg, nullptr);
            break;
        case VMP_MSG_UPONVIF_STOP_TALK:
            pstObj = VMP_CreateUponvifStopTalkMsg(p->m_u32Id, pstMsg, nullptr);
            break;
        default:
            return 0;
        }
        VMP_OBJ_PTR<VMP_MSG_OBJ_S> pstGuard(pstObj);
        EXPECT_EQ(0u, VMP_Decode_Req(pstObj));
        Req stReq{pstMsg->u16Command};
        if (auto *pstD = VMP_As<VMP_MEDIA_DESCRIBE_MSG_S>(pstObj)) {
            stReq.stCode = *pstD->stResCode.Body();
            stReq.u32Stream = pstD->stStreamIndex.Body()->u32Value;
            stReq.u32Talk = pstD->stEnabled.Body()->u32Value;
        } else if (auto *pstT = VMP_As<VMP_UPONVIF_SETUP_TALK_MSG_S>(pstObj)) {
            stReq.stCode = *pstT->stResCode.Body();
            stReq.u32Stream = pstT->stStreamIndex.Body()->u32Value;
            stReq.u32Trans = pstT->stTransport.Body()->u32Value;
            stReq.u32Fd = pstT->stFd.Body()->u32Value;
            stReq.u32Track = pstT->stTalkDirection.Body()->u32Value;
            stReq.u32Handle = pstT->stHandle.Body()->u32Value;
        } else if (auto *pstTp = VMP_As<VMP_UPONVIF_PLAY_TALK_MSG_S>(pstObj)) {
            stReq.u32Handle = pstTp->stHandle.Body()->u32Value;
            stReq.u32Fd = pstTp->stFd.Body()->u32Value;
        } else if (auto *pstTs = VMP_As<VMP_UPONVIF_STOP_TALK_MSG_S>(pstObj)) {
            stReq.u32Handle = pstTs->stHandle.Body()->u32Value;
        } else if (auto *pstS = VMP_As<VMP_MEDIA_SETUP_MSG_S>(pstObj)) {
            stReq.stCode = *pstS->stResCode.Body();
            stReq.u32Stream = pstS->stStreamIndex.Body()->u32Value;
            stReq.u32Trans = pstS->stTransProtocol.Body()->u32Value;
            stReq.u32Fd = pstS->stRtspParam.Body()->u32Value;
            stReq.u32Track = pstS->stRtspTrack.Body()->u32Value;
            stReq.u16Port = pstS->stMediaAddr.Body()->u16Port;
            char szAddr[32] = {};
            inet_ntop(AF_INET, pstS->stMediaAddr.Body()->stAddr.au8Addr, szAddr, sizeof(szAddr));
            stReq.strAddr = szAddr;
        } else if (auto *pstP = VMP_As<VMP_MEDIA_PLAY_MSG_S>(pstObj)) {
            for (uint32_t i = 0; i < pstP->stHandle.Count(); i++)
                stReq.vecHandles.push_back(pstP->stHandle.At(i)->u32Value);
        }
        uint32_t u32Video = 2;
        bool bNoBackChl = false;
        const uint16_t u16Status = p->Record(stReq, [&] {
            bNoBackChl = p->m_bNoBackChl;
            u32Video = p->m_u32Video;
        });
        if (u16Status == 1)
            return 0;
        EXPECT_EQ(0u, VMP_CreateRspMsg(pstObj, nullptr));
        auto *pstTalkDesc = VMP_As<VMP_MEDIA_DESCRIBE_MSG_S>(pstObj);
        const bool bTalkDesc = pstTalkDesc != nullptr && stReq.u32Talk == 1;
        if (bTalkDesc && !bNoBackChl)
            pstTalkDesc->stAudioSetup.u32Present = 1;
        if (u16Status == 0) {
            EXPECT_EQ(0u, VMP_Encode_Rsp(pstObj));
        }
        if (bTalkDesc && !bNoBackChl && u16Status == 0) {
            pstTalkDesc->stAudioSetup.Body()->u32AudioParam = 0; /* 8000 Hz */
            pstTalkDesc->stAudioSetup.Body()->u8AudioParam = 2;  /* u-law */
        }
        if (auto *pstD = VMP_As<VMP_MEDIA_DESCRIBE_MSG_S>(pstObj); pstD != nullptr && u16Status == 0) {
            VMP_MEDIA_DESC_S *pstDesc = pstD->stMediaDesc.Body();
            const uint8_t au8Sps[] = {0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01};
            const uint8_t au8Pps[] = {0x68, 0xCE, 0x3C, 0x80};
            memcpy(pstDesc->au8ParamB, au8Sps, sizeof(au8Sps));
            memcpy(pstDesc->au8ParamA, au8Pps, sizeof(au8Pps));
            pstDesc->u32ParamBLen = sizeof(au8Sps);
            pstDesc->u32ParamALen = sizeof(au8Pps);
            pstDesc->u8VideoPt = 96;
            pstDesc->u8AudioPt = 0;
            pstDesc->u8FrameRate = 25;
            pstDesc->u8PacketMode = 1;
            pstDesc->u32VideoEncode = u32Video;
            pstDesc->u32VideoClock = 90000;
            pstDesc->u32AudioEncode = 3;
            pstDesc->u32AudioClock = 8000;
            if (bTalkDesc) {
                /* a talk reads the codec as 1 A-law / 2 u-law and the clock
                 * as a sample-rate code */
                pstDesc->u32AudioEncode = 1;
                pstDesc->u32AudioClock = 1;
            }
        }
        if (auto *pstT = VMP_As<VMP_UPONVIF_SETUP_TALK_MSG_S>(pstObj); pstT != nullptr && u16Status == 0) {
            pstT->stRspMediaAddr.Body()->u16Port = 7000;
            pstT->stRspHandle.Body()->u32Value = 500;
        }
        if (auto *pstS = VMP_As<VMP_MEDIA_SETUP_MSG_S>(pstObj); pstS != nullptr && u16Status == 0) {
            pstS->stRspMediaAddr.Body()->u16Port = 6970;
            pstS->stHandle.Body()->u32Value = 100 + static_cast<uint32_t>(p->Reqs(VMP_MSG_MEDIA_SETUP).size());
        }
        p->Answer(pstObj, u16Status);
        return 0;
    }

    uint32_t m_u32Video = 2;
    bool m_bNoBackChl = false;
};

/* One RTSP answer as received. */
struct Answer {
    int s32Status = 0;
    std::string strHead;
    std::string strBody;
    bool Has(const std::string &str) const { return strHead.find(str) != std::string::npos; }
    std::string Header(const std::string &strName) const
    {
        const size_t ulAt = strHead.find("\r\n" + strName + ": ");
        if (ulAt == std::string::npos)
            return "";
        const size_t ulFrom = ulAt + strName.size() + 4;
        return strHead.substr(ulFrom, strHead.find("\r\n", ulFrom) - ulFrom);
    }
};

std::string Quoted(const std::string &strHay, const std::string &strKey)
{
    const size_t ulAt = strHay.find(strKey + "=\"");
    if (ulAt == std::string::npos)
        return "";
    const size_t ulFrom = ulAt + strKey.size() + 2;
    return strHay.substr(ulFrom, strHay.find('"', ulFrom) - ulFrom);
}

/* A raw client connection that speaks Digest with the last challenge it
 * got. */
class Client {
public:
    /* A socket connected elsewhere (another namespace). */
    struct Adopt {
        int s32Fd;
    };
    explicit Client(Adopt st) : m_s32Fd(st.s32Fd) {}
    explicit Client(uint16_t u16Port, const char *pszFrom = nullptr)
    {
        m_s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (pszFrom != nullptr) {
            sockaddr_in stFrom{};
            stFrom.sin_family = AF_INET;
            stFrom.sin_addr.s_addr = inet_addr(pszFrom);
            EXPECT_EQ(0, bind(m_s32Fd, reinterpret_cast<sockaddr *>(&stFrom), sizeof(stFrom)));
        }
        sockaddr_in st{};
        st.sin_family = AF_INET;
        st.sin_port = htons(u16Port);
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(m_s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)));
    }
    ~Client()
    {
        if (m_s32Fd >= 0)
            close(m_s32Fd);
    }
    void SendRaw(const std::string &str)
    {
        EXPECT_EQ(static_cast<ssize_t>(str.size()), send(m_s32Fd, str.data(), str.size(), MSG_NOSIGNAL));
    }
    /* A request with Digest credentials of the last challenge (none before
     * one came); the method of the digest may differ (the OPTIONS retry). */
    std::string Request(const std::string &strMethod, const std::string &strUrl, const std::string &strExtra = "",
                        const char *pszPwd = "123456", const char *pszUser = "admin", const char *pszDigestMethod = nullptr)
    {
        std::string str = strMethod + " " + strUrl + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_u32CSeq) + "\r\n";
        if (!m_strNonce.empty())
            str += "Authorization: " + DigestOf(pszUser, pszPwd, pszDigestMethod ? pszDigestMethod : strMethod.c_str(),
                                                strUrl, m_strNonce) +
                   "\r\n";
        return str + strExtra + "\r\n";
    }
    Answer Ask(const std::string &strMethod, const std::string &strUrl, const std::string &strExtra = "",
               const char *pszPwd = "123456", const char *pszUser = "admin")
    {
        SendRaw(Request(strMethod, strUrl, strExtra, pszPwd, pszUser));
        return Read();
    }
    /* Gets a challenge first, then asks. */
    Answer Login(const std::string &strMethod, const std::string &strUrl, const std::string &strExtra = "")
    {
        if (m_strNonce.empty()) {
            const Answer st = Ask("OPTIONS", strUrl);
            EXPECT_EQ(401, st.s32Status);
        }
        return Ask(strMethod, strUrl, strExtra);
    }
    static std::string DigestOf(const char *pszUser, const char *pszPwd, const char *pszMethod, const std::string &strUri,
                                const std::string &strNonce, const std::string &strRealm = "")
    {
        const std::string strR = strRealm.empty() ? s_strRealm : strRealm;
        CORE_HASHHEX szHA1 = {};
        CORE_HASHHEX szResp = {};
        CORE_HASHHEX szEntity = {};
        EXPECT_EQ(0u, CORE_DigestCalcHA1("MD5", pszUser, strR.c_str(), pszPwd, strNonce.c_str(), nullptr, szHA1));
        EXPECT_EQ(0u, CORE_DigestCalcResponse(szHA1, strNonce.c_str(), nullptr, nullptr, nullptr, pszMethod,
                                              strUri.c_str(), szEntity, szResp));
        return std::string("Digest username=\"") + pszUser + "\", realm=\"" + strR + "\", nonce=\"" + strNonce +
               "\", uri=\"" + strUri + "\", response=\"" + szResp + "\"";
    }
    /* The next answer; status 0 when none came within the wait. */
    Answer Read(int s32WaitMs = kWaitMs)
    {
        Answer st;
        for (;;) {
            const size_t ulEnd = m_strBuf.find("\r\n\r\n");
            if (ulEnd != std::string::npos) {
                st.strHead = m_strBuf.substr(0, ulEnd + 2);
                size_t ulBody = 0;
                const std::string strLen = st.Header("Content-Length");
                if (!strLen.empty())
                    ulBody = std::stoul(strLen);
                if (m_strBuf.size() >= ulEnd + 4 + ulBody) {
                    st.strBody = m_strBuf.substr(ulEnd + 4, ulBody);
                    m_strBuf.erase(0, ulEnd + 4 + ulBody);
                    sscanf(st.strHead.c_str(), "RTSP/1.0 %d", &st.s32Status);
                    const std::string strAuth = st.Header("WWW-Authenticate");
                    if (!strAuth.empty()) {
                        m_strNonce = Quoted(strAuth, "nonce");
                        s_strRealm = Quoted(strAuth, "realm");
                    }
                    return st;
                }
            }
            if (!Fill(s32WaitMs))
                return st;
        }
    }
    /* True when the server closed the connection within the wait (bytes
     * still buffered are dropped). */
    bool Closed(int s32WaitMs = kWaitMs)
    {
        for (;;) {
            pollfd stPfd{m_s32Fd, POLLIN, 0};
            if (poll(&stPfd, 1, s32WaitMs) != 1)
                return false;
            char ac[4096];
            const ssize_t n = recv(m_s32Fd, ac, sizeof(ac), 0);
            if (n <= 0)
                return true;
        }
    }
    int Fd() const { return m_s32Fd; }
    std::string m_strNonce;
    static std::string s_strRealm;
    uint32_t m_u32CSeq = 0;

private:
    bool Fill(int s32WaitMs)
    {
        pollfd stPfd{m_s32Fd, POLLIN, 0};
        if (poll(&stPfd, 1, s32WaitMs) != 1)
            return false;
        char ac[4096];
        const ssize_t n = recv(m_s32Fd, ac, sizeof(ac), 0);
        if (n <= 0)
            return false;
        m_strBuf.append(ac, static_cast<size_t>(n));
        return true;
    }
    int m_s32Fd = -1;
    std::string m_strBuf;
};
std::string Client::s_strRealm;

const std::string kUrl = "rtsp://127.0.0.1/unicast/c2/s0/live";

class RtspEnv : public AdapterEnv {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs, NET_CfgDescs, ONS_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        SYS_BoardSet("analog_channels", "1");
        SYS_BoardSet("digital_channels", "4");
        m_u16Port = VmpFreePort();
        CFG_PORT_S stPort{};
        ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
        stPort.u16OnvifPort = VmpFreePort();
        stPort.u16RtspPort = m_u16Port;
        ASSERT_EQ(0u, Cfg_Set(CFG_PORT_CMD, &stPort));
        const uint32_t u32Basic = BasicOn() ? 1 : 0;
        ASSERT_EQ(0u, Cfg_Set(CFG_RTSP_BASIC_CMD, &u32Basic));
        m_pMedia = std::make_unique<MediaPeer>();
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        m_pstOns = Module_Ons_Create("ons");
        ASSERT_NE(nullptr, m_pstOns);
        ASSERT_EQ(0u, Module_Reg(m_pstOns));
        ASSERT_EQ(0u, Module_Start(m_pstOns));
        ONS_StopServer(); /* the ONVIF side plays no part here */
    }
    void TearDown() override
    {
        ONS_ResetForTest();
        m_pMedia.reset();
        AdapterEnv::TearDown();
        USER_ResetForTest();
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstOns, __FILE__, __LINE__);
    }
    virtual bool BasicOn() const { return false; }
    std::unique_ptr<Client> Connect() { return std::make_unique<Client>(m_u16Port); }
    /* DESCRIBE-free road to a set-up video track over TCP: the session. */
    std::string SetupVideo(Client &stCli, const std::string &strUrl = kUrl)
    {
        const Answer st = stCli.Login("SETUP", strUrl + "/video", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        EXPECT_EQ(200, st.s32Status) << st.strHead;
        return st.Header("Session");
    }
    uint16_t m_u16Port = 0;
    std::unique_ptr<MediaPeer> m_pMedia;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstOns = nullptr;
};

TEST_F(RtspEnv, DigestChallengeThenDescribeGivesTheStreamsSdp)
{
    auto pCli = Connect();
    const Answer st401 = pCli->Ask("OPTIONS", kUrl);
    ASSERT_EQ(401, st401.s32Status);
    /* one Digest challenge, no Basic while rtsp_basic is 0 */
    EXPECT_EQ(std::string::npos, st401.strHead.find("Basic"));
    EXPECT_NE(std::string::npos, st401.strHead.find("stale=\"FALSE\""));
    EXPECT_EQ(32u, pCli->m_strNonce.size());
    EXPECT_EQ(12u, Client::s_strRealm.size());

    const Answer stOpt = pCli->Ask("OPTIONS", kUrl);
    EXPECT_EQ(200, stOpt.s32Status) << stOpt.strHead;
    EXPECT_TRUE(stOpt.Has("Public: OPTIONS,DESCRIBE,SETUP,PLAY,TEARDOWN"));

    const Answer st = pCli->Ask("DESCRIBE", kUrl);
    ASSERT_EQ(200, st.s32Status) << st.strHead;
    EXPECT_EQ("application/sdp", st.Header("Content-Type"));
    EXPECT_EQ(std::to_string(st.strBody.size()), st.Header("Content-Length"));
    EXPECT_NE(std::string::npos, st.strBody.find("a=rtpmap:96 H264/90000"));
    EXPECT_NE(std::string::npos, st.strBody.find("profile-level-id=42C01F;sprop-parameter-sets=Z0LAH9oB,aM48gA=="));
    EXPECT_NE(std::string::npos, st.strBody.find("m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000"));
    /* channel 2 of a board with one analog channel is camera 1 */
    const auto vecDesc = m_pMedia->Reqs(VMP_MSG_MEDIA_DESCRIBE);
    ASSERT_EQ(1u, vecDesc.size());
    EXPECT_EQ(17, vecDesc[0].stCode.u8DevType);
    EXPECT_EQ(1, vecDesc[0].stCode.u8MappingChlIndex);
    EXPECT_EQ(2, vecDesc[0].stCode.u8ChlID);
    EXPECT_EQ(1u, vecDesc[0].u32Stream);
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; })); /* a DESCRIBE leaves none */

    /* H.265: in-band parameter sets, no H.264 fmtp */
    m_pMedia->SetVideo(3);
    const Answer st265 = pCli->Ask("DESCRIBE", kUrl);
    ASSERT_EQ(200, st265.s32Status);
    EXPECT_NE(std::string::npos, st265.strBody.find("a=rtpmap:96 H265/90000"));
    EXPECT_EQ(std::string::npos, st265.strBody.find("fmtp"));
}

TEST_F(RtspEnv, TcpSessionSetsUpTwoTracksPlaysAndTearsDown)
{
    auto pCli = Connect();
    const std::string strSession = SetupVideo(*pCli);
    ASSERT_FALSE(strSession.empty());
    const Answer stAudio = pCli->Ask("SETUP", kUrl + "/audio",
                                     "Transport: RTP/AVP/TCP;unicast;interleaved=6-7\r\nSession: " + strSession + "\r\n");
    ASSERT_EQ(200, stAudio.s32Status) << stAudio.strHead;
    EXPECT_EQ("RTP/AVP/TCP;unicast;interleaved=2-3", stAudio.Header("Transport"));
    const auto vecSetup = m_pMedia->Reqs(VMP_MSG_MEDIA_SETUP);
    ASSERT_EQ(2u, vecSetup.size());
    EXPECT_EQ(2u, vecSetup[0].u32Trans);
    EXPECT_EQ(1u, vecSetup[0].u32Track);
    EXPECT_EQ(2u, vecSetup[1].u32Track);
    EXPECT_NE(0u, vecSetup[0].u32Fd);
    /* a third track on a live session */
    EXPECT_EQ(455, pCli->Ask("SETUP", kUrl + "/video",
                             "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: " + strSession + "\r\n")
                       .s32Status);
    /* another connection may not name this session */
    auto pOther = Connect();
    EXPECT_EQ(454, pOther->Login("PLAY", kUrl, "Session: " + strSession + "\r\n").s32Status);
    EXPECT_EQ(454, pOther->Ask("TEARDOWN", kUrl, "Session: " + strSession + "\r\n").s32Status);

    const Answer stPlay = pCli->Ask("PLAY", kUrl, "Session: " + strSession + "\r\n");
    ASSERT_EQ(200, stPlay.s32Status);
    EXPECT_EQ(strSession, stPlay.Header("Session"));
    ASSERT_TRUE(m_pMedia->WaitCount(VMP_MSG_MEDIA_PLAY, 1));
    EXPECT_EQ((std::vector<uint32_t>{101, 102}), m_pMedia->Reqs(VMP_MSG_MEDIA_PLAY)[0].vecHandles);

    /* TEARDOWN answered, then the close; a request behind it is dropped */
    const std::string strDown = pCli->Request("TEARDOWN", kUrl, "Session: " + strSession + "\r\n");
    pCli->SendRaw(strDown + pCli->Request("OPTIONS", kUrl));
    const Answer stDown = pCli->Read();
    EXPECT_EQ(200, stDown.s32Status);
    EXPECT_EQ(std::to_string(pCli->m_u32CSeq - 1), stDown.Header("CSeq"));
    EXPECT_TRUE(pCli->Closed());
    EXPECT_TRUE(m_pMedia->WaitCount(VMP_MSG_MEDIA_STOP, 1));
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; }));
}

TEST_F(RtspEnv, UdpTransportTakesClientPortsAndRefusesAThirdPartyDestination)
{
    struct {
        const char *pszTransport;
        int s32Status;
        const char *pszAnswer;
    } const astCases[] = {
        {"RTP/AVP;unicast;client_port=5000", 200, "RTP/AVP;unicast;destination=127.0.0.1;client_port=5000-5001;server_port=6970-6971"},
        {"RTP/AVP;unicast;client_port=5000-5003", 200, "client_port=5000-5003"},
        {"RTP/AVP;unicast;destination=127.0.0.1;client_port=7000-7001", 200, "client_port=7000-7001"},
        {"RTP/AVP;unicast;destination=203.0.113.9;client_port=7000-7001", 403, nullptr},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszTransport);
        auto pCli = Connect();
        const Answer st = pCli->Login("SETUP", kUrl + "/video", std::string("Transport: ") + stCase.pszTransport + "\r\n");
        EXPECT_EQ(stCase.s32Status, st.s32Status) << st.strHead;
        if (stCase.pszAnswer != nullptr) {
            EXPECT_NE(std::string::npos, st.Header("Transport").find(stCase.pszAnswer)) << st.Header("Transport");
        }
    }
    const auto vecSetup = m_pMedia->Reqs(VMP_MSG_MEDIA_SETUP);
    ASSERT_EQ(3u, vecSetup.size());
    EXPECT_EQ(0u, vecSetup[0].u32Trans);
    EXPECT_EQ(5000, vecSetup[0].u16Port);
    EXPECT_EQ("127.0.0.1", vecSetup[0].strAddr);
}

TEST_F(RtspEnv, MediaFailuresBecome503Or500)
{
    struct {
        uint16_t u16Cmd;
        uint16_t u16Status;
        int s32Answer;
    } const astCases[] = {
        {VMP_MSG_MEDIA_SETUP, 50404, 503},
        {VMP_MSG_MEDIA_SETUP, 50101, 500},
        {VMP_MSG_MEDIA_DESCRIBE, 50404, 503},
        {VMP_MSG_MEDIA_DESCRIBE, 102, 500},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.u16Status);
        m_pMedia->SetStatus(stCase.u16Cmd, stCase.u16Status);
        auto pCli = Connect();
        const bool bSetup = stCase.u16Cmd == VMP_MSG_MEDIA_SETUP;
        const Answer st = bSetup ? pCli->Login("SETUP", kUrl + "/video", "Transport: RTP/AVP/TCP;interleaved=0-1\r\n")
                                 : pCli->Login("DESCRIBE", kUrl);
        EXPECT_EQ(stCase.s32Answer, st.s32Status);
        EXPECT_EQ(bSetup, !st.Header("Session").empty()); /* a describe answer has no session */
        m_pMedia->SetStatus(stCase.u16Cmd, 0);
    }
    /* PLAY of an unknown session */
    auto pCli = Connect();
    EXPECT_EQ(500, pCli->Login("PLAY", kUrl, "Session: 777\r\n").s32Status);
}

/* An address of a channel or stream the recorder does not have is a
 * client's wrong address: 404 to DESCRIBE and SETUP, with the login
 * standing, and "media" is not asked. (Which camera channel has which
 * stream the registry says; no registry runs here.) */
TEST_F(RtspEnv, AddressesOfNoStreamAreNotFound)
{
    const char *const apszUrl[] = {
        "rtsp://127.0.0.1/unicast/c6/s0/live",   /* one analog and four camera channels */
        "rtsp://127.0.0.1/unicast/c255/s0/live",
        "rtsp://127.0.0.1/unicast/c256/s0/live", /* beyond any channel number */
        "rtsp://127.0.0.1/unicast/c2/s3/live",   /* beyond any stream index */
        "rtsp://127.0.0.1/unicast/c2/s99/live",
    };
    for (const char *pszUrl : apszUrl) {
        SCOPED_TRACE(pszUrl);
        auto pCli = Connect();
        const Answer st = pCli->Login("DESCRIBE", pszUrl);
        EXPECT_EQ(404, st.s32Status);
        EXPECT_TRUE(st.Header("Session").empty());
        EXPECT_EQ(404, pCli->Ask("SETUP", std::string(pszUrl) + "/video", "Transport: RTP/AVP/TCP;interleaved=0-1\r\n")
                           .s32Status);
    }
    EXPECT_TRUE(m_pMedia->Reqs(VMP_MSG_MEDIA_DESCRIBE).empty());
    EXPECT_TRUE(m_pMedia->Reqs(VMP_MSG_MEDIA_SETUP).empty());
    EXPECT_EQ(0u, ONS_RTSP_SessionCount());
}

TEST_F(RtspEnv, DeadlinesRunOnThePlatformClock)
{
    /* describe unanswered: 500 after 15 s, without Session */
    m_pMedia->SetStatus(VMP_MSG_MEDIA_DESCRIBE, 1);
    auto pCli = Connect();
    pCli->Login("OPTIONS", kUrl);
    pCli->SendRaw(pCli->Request("DESCRIBE", kUrl));
    ASSERT_TRUE(m_pMedia->WaitCount(VMP_MSG_MEDIA_DESCRIBE, 1));
    Advance(14000);
    EXPECT_EQ(0, pCli->Read(200).s32Status);
    Advance(1500);
    Answer st = pCli->Read();
    EXPECT_EQ(500, st.s32Status);
    EXPECT_TRUE(st.Header("Session").empty());

    /* setup unanswered: 500 with the Session, the track torn down */
    m_pMedia->SetStatus(VMP_MSG_MEDIA_SETUP, 1);
    pCli->SendRaw(pCli->Request("SETUP", kUrl + "/video", "Transport: RTP/AVP/TCP;interleaved=0-1\r\n"));
    ASSERT_TRUE(m_pMedia->WaitCount(VMP_MSG_MEDIA_SETUP, 1));
    Advance(15500);
    st = pCli->Read();
    EXPECT_EQ(500, st.s32Status);
    EXPECT_FALSE(st.Header("Session").empty());
    EXPECT_TRUE(m_pMedia->WaitCount(VMP_MSG_MEDIA_STOP, 1));
    m_pMedia->SetStatus(VMP_MSG_MEDIA_SETUP, 0);

    /* set up, no PLAY: torn down silently after 30 s */
    const std::string strSession = SetupVideo(*pCli);
    Advance(29000);
    EXPECT_EQ(1u, ONS_RTSP_SessionCount());
    Advance(1500);
    EXPECT_TRUE(m_pMedia->WaitCount(VMP_MSG_MEDIA_STOP, 2));
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; }));
    EXPECT_EQ(0, pCli->Read(200).s32Status);

    /* played without keep-alive: no expiry; after one keep-alive, 60 s
     * of silence end it */
    const std::string strPlayed = SetupVideo(*pCli);
    ASSERT_EQ(200, pCli->Ask("PLAY", kUrl, "Session: " + strPlayed + "\r\n").s32Status);
    for (int i = 0; i < 20; i++)
        Advance(10000);
    EXPECT_EQ(200, pCli->Ask("GET_PARAMETER", kUrl, "Session: " + strPlayed + "\r\n").s32Status);
    EXPECT_EQ(1u, ONS_RTSP_SessionCount());
    for (int i = 0; i < 5; i++)
        Advance(10000);
    EXPECT_EQ(200, pCli->Ask("SET_PARAMETER", kUrl, "Session: " + strPlayed + "\r\n").s32Status);
    for (int i = 0; i < 5; i++)
        Advance(10000);
    EXPECT_EQ(1u, ONS_RTSP_SessionCount());
    for (int i = 0; i < 3; i++)
        Advance(10000);
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; }));
    EXPECT_TRUE(m_pMedia->WaitCount(VMP_MSG_MEDIA_STOP, 3));

    /* no session left: the connection closes 5 s after the session's end
     * (a refused login is no use of it) */
    EXPECT_EQ(401, pCli->Ask("OPTIONS", kUrl, "", "bad").s32Status);
    Advance(5500);
    EXPECT_TRUE(pCli->Closed());
}

TEST_F(RtspEnv, RtcpOnTheConnectionKeepsAPlayedSessionAlive)
{
    auto pCli = Connect();
    const std::string strSession = SetupVideo(*pCli);
    ASSERT_EQ(200, pCli->Ask("PLAY", kUrl, "Session: " + strSession + "\r\n").s32Status);
    ASSERT_EQ(200, pCli->Ask("GET_PARAMETER", kUrl, "Session: " + strSession + "\r\n").s32Status);
    const std::string strRtcp = std::string("$\x01\x00\x08", 4) + "RTCPDATA";
    for (int i = 0; i < 6; i++) {
        Advance(30000);
        pCli->SendRaw(strRtcp);
        /* an answer tells the frame was taken before time moves on */
        ASSERT_EQ(200, pCli->Ask("OPTIONS", kUrl).s32Status);
    }
    EXPECT_EQ(1u, ONS_RTSP_SessionCount());
    for (int i = 0; i < 7; i++)
        Advance(10000);
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; }));
}

/* A connection without a session lives 5 s from its accept or its last
 * authorised request: refused logins and bytes that make no request keep
 * no slot. */
TEST_F(RtspEnv, IdleConnectionClosesFiveSecondsAfterItsLastUse)
{
    auto pCli = Connect();
    ASSERT_EQ(401, pCli->Ask("OPTIONS", kUrl).s32Status); /* accepted and alive */
    Advance(4000);
    EXPECT_EQ(200, pCli->Ask("OPTIONS", kUrl).s32Status);
    Advance(4000);
    EXPECT_EQ(401, pCli->Ask("OPTIONS", kUrl, "", "bad").s32Status);
    pCli->SendRaw("OPTIONS " + kUrl + " RTSP/1.0\r\nCSeq: 90\r\n"); /* never ends */
    EXPECT_EQ(1u, ONS_RTSP_ConnCount());
    Advance(1500);
    EXPECT_TRUE(pCli->Closed());
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_ConnCount() == 0; }));
}

TEST_F(RtspEnv, ChannelOfflineEndsItsSessionsAndKeepsTheConnection)
{
    auto pCli = Connect();
    const std::string strSession = SetupVideo(*pCli);
    ASSERT_EQ(200, pCli->Ask("PLAY", kUrl, "Session: " + strSession + "\r\n").s32Status);
    auto pOther = Connect();
    SetupVideo(*pOther, "rtsp://127.0.0.1/unicast/c3/s1/live");
    EXPECT_EQ(2u, ONS_RTSP_SessionCount());
    const VMP_RES_CODE_S stCode{17, 0, 1, 0, 1, 0, 0, 2};
    BP_EVENT_S stEv = {.u32Major = 1, .u32Minor = 128, .u32DataLen = sizeof(stCode),
                       .pData = const_cast<VMP_RES_CODE_S *>(&stCode)};
    ASSERT_EQ(0u, BP_SendEvent(m_pstOns->hModHandle, &stEv));
    EXPECT_TRUE(m_pMedia->WaitCount(VMP_MSG_MEDIA_STOP, 1));
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 1; }));
    /* the connection stays and answers; its session is gone */
    EXPECT_EQ(200, pCli->Ask("OPTIONS", kUrl).s32Status);
    EXPECT_EQ(500, pCli->Ask("PLAY", kUrl, "Session: " + strSession + "\r\n").s32Status);
}

const std::string kTalk = "Require: www.onvif.org/ver20/backchannel\r\n";
const std::string kUrlLine = "rtsp://127.0.0.1/unicast/c0/s0/live";

/* The m-line blocks of an SDP, each from "m=" to the next. */
std::vector<std::string> MediaSections(const std::string &strSdp)
{
    std::vector<std::string> vec;
    size_t ulAt = strSdp.find("\r\nm=");
    while (ulAt != std::string::npos) {
        const size_t ulNext = strSdp.find("\r\nm=", ulAt + 2);
        vec.push_back(strSdp.substr(ulAt + 2, ulNext == std::string::npos ? std::string::npos : ulNext - ulAt - 2));
        ulAt = ulNext;
    }
    return vec;
}

TEST_F(RtspEnv, TalkDescribeOffersReceiveOnlyStreamsAndASendOnlyBackChannel)
{
    /* "media" says payload type 0 for its A-law audio: the codec's own
     * static number 8 is what the answer names */
    const std::string strAudio = "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/16000\r\na=control:audio\r\na=recvonly";
    const std::string strBack = "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:backchl\r\na=sendonly";
    struct {
        const char *pszUrl;
        uint32_t u32Video;
        VMP_RES_CODE_S stCode;
        const char *pszVideoHead; /* nullptr: no video section */
    } const astCase[] = {
        /* the recorder's own line: line in for the describe */
        {"rtsp://127.0.0.1/unicast/c0/s0/live", 0, {16, 0, 0, 0, 3, 0, 0, 1}, nullptr},
        /* a camera channel by the channel mapping, audio in */
        {"rtsp://127.0.0.1/unicast/c2/s0/live", 2, {17, 0, 1, 0, 5, 0, 0, 2}, "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000"},
        {"rtsp://127.0.0.1/unicast/c3/s1/live", 3, {17, 0, 2, 0, 5, 0, 0, 3}, "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000"},
    };
    size_t ulDescribes = 0;
    for (const auto &c : astCase) {
        SCOPED_TRACE(c.pszUrl);
        m_pMedia->SetVideo(c.u32Video);
        auto pCli = Connect();
        const Answer st = pCli->Login("DESCRIBE", c.pszUrl, kTalk);
        ASSERT_EQ(200, st.s32Status) << st.strHead;
        const auto vecReq = m_pMedia->Reqs(VMP_MSG_MEDIA_DESCRIBE);
        ASSERT_EQ(++ulDescribes, vecReq.size());
        EXPECT_EQ(1u, vecReq.back().u32Talk);
        EXPECT_EQ(0, memcmp(&c.stCode, &vecReq.back().stCode, sizeof(c.stCode)));
        const auto vecSec = MediaSections(st.strBody);
        ASSERT_EQ(c.pszVideoHead != nullptr ? 3u : 2u, vecSec.size()) << st.strBody;
        if (c.pszVideoHead != nullptr) {
            EXPECT_EQ(0u, vecSec[0].find(c.pszVideoHead)) << vecSec[0];
            EXPECT_NE(std::string::npos, vecSec[0].find("a=control:video\r\na=recvonly")) << vecSec[0];
        }
        EXPECT_EQ(strAudio, vecSec[vecSec.size() - 2]);
        EXPECT_EQ(strBack + "\r\n", vecSec.back()); /* the body ends its last line */
        EXPECT_EQ(0u, st.strBody.find("v=0\r\no=- ")) << st.strBody;
    }
    /* the recorder's own line has no live stream: a talk without the
     * Require too */
    {
        auto pCli = Connect();
        EXPECT_EQ(200, pCli->Login("DESCRIBE", kUrlLine).s32Status);
        EXPECT_EQ(1u, m_pMedia->Reqs(VMP_MSG_MEDIA_DESCRIBE).back().u32Talk);
    }
    /* a describe answer without the back channel is no talk */
    m_pMedia->SetNoBackChl(true);
    auto pCli = Connect();
    EXPECT_EQ(500, pCli->Login("DESCRIBE", kUrlLine, kTalk).s32Status);
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; }));
}

TEST_F(RtspEnv, TalkBackChannelOverTcpIsHandedToTheDriverAndTheTalkPlays)
{
    auto pCli = Connect();
    /* a talk has no video track */
    EXPECT_EQ(500, pCli->Login("SETUP", kUrlLine + "/video", kTalk + "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
                       .s32Status);
    const Answer stBack =
        pCli->Ask("SETUP", kUrlLine + "/backchl", kTalk + "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n");
    ASSERT_EQ(200, stBack.s32Status) << stBack.strHead;
    EXPECT_EQ("RTP/AVP/TCP;unicast;interleaved=4-5", stBack.Header("Transport"));
    const std::string strSession = stBack.Header("Session");
    auto vecSetup = m_pMedia->Reqs(VMP_MSG_UPONVIF_SETUP_TALK);
    ASSERT_EQ(1u, vecSetup.size());
    const VMP_RES_CODE_S stLineOut{16, 0, 0, 0, 4, 0, 0, 1};
    EXPECT_EQ(0, memcmp(&stLineOut, &vecSetup[0].stCode, sizeof(stLineOut)));
    EXPECT_EQ(2u, vecSetup[0].u32Track);
    EXPECT_EQ(2u, vecSetup[0].u32Trans);
    EXPECT_EQ(0u, vecSetup[0].u32Handle);
    const int32_t s32Fd = static_cast<int32_t>(vecSetup[0].u32Fd);

    /* the driver now reads the connection: requests reach the server
     * through its text hook, also behind the client's '$' frames, which
     * are counted (no audio node feeds from this socket here) */
    const std::string strFrame = std::string("$\x04\x00\x0c", 4) + std::string(12, '\x80');
    pCli->SendRaw(strFrame + pCli->Request("SETUP", kUrlLine + "/audio",
                                           "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: " + strSession + "\r\n"));
    const Answer stAudio = pCli->Read();
    ASSERT_EQ(200, stAudio.s32Status) << stAudio.strHead;
    EXPECT_EQ("RTP/AVP/TCP;unicast;interleaved=2-3", stAudio.Header("Transport"));
    vecSetup = m_pMedia->Reqs(VMP_MSG_UPONVIF_SETUP_TALK);
    ASSERT_EQ(2u, vecSetup.size());
    EXPECT_EQ(1u, vecSetup[1].u32Track);
    EXPECT_EQ(500u, vecSetup[1].u32Handle);
    EXPECT_EQ(3u, vecSetup[1].stCode.u8ResType);
    uint64_t u64Fed = 0;
    uint64_t u64Other = 0;
    ASSERT_TRUE(DRV_SDServerSocketStats(s32Fd, &u64Fed, &u64Other));
    EXPECT_EQ(0u, u64Fed);
    EXPECT_EQ(1u, u64Other);

    pCli->SendRaw(strFrame + pCli->Request("PLAY", kUrlLine, "Session: " + strSession + "\r\n"));
    ASSERT_EQ(200, pCli->Read().s32Status);
    ASSERT_TRUE(m_pMedia->WaitCount(VMP_MSG_UPONVIF_PLAY_TALK, 1));
    EXPECT_EQ(500u, m_pMedia->Reqs(VMP_MSG_UPONVIF_PLAY_TALK)[0].u32Handle);
    EXPECT_EQ(vecSetup[0].u32Fd, m_pMedia->Reqs(VMP_MSG_UPONVIF_PLAY_TALK)[0].u32Fd);
    const std::string strDump = ONS_RTSP_DumpTalk(0);
    EXPECT_NE(std::string::npos, strDump.find("rtsp-talk-count:1*")) << strDump;
    EXPECT_NE(std::string::npos, strDump.find("u32ChlType     1")) << strDump;
    EXPECT_NE(std::string::npos, strDump.find("aulServerPort:      7000 - 7001")) << strDump;
    EXPECT_NE(std::string::npos, strDump.find("total:1")) << strDump;
    EXPECT_NE(std::string::npos, ONS_RTSP_DumpTalk(5).find("total:0"));
    EXPECT_NE(std::string::npos, ONS_RTSP_DumpLive(0).find("total:0"));

    EXPECT_EQ(200, pCli->Ask("TEARDOWN", kUrlLine, "Session: " + strSession + "\r\n").s32Status);
    EXPECT_TRUE(pCli->Closed());
    ASSERT_TRUE(m_pMedia->WaitCount(VMP_MSG_UPONVIF_STOP_TALK, 1));
    EXPECT_EQ(500u, m_pMedia->Reqs(VMP_MSG_UPONVIF_STOP_TALK)[0].u32Handle);
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; }));
}

/* GStreamer's order on a camera channel: the DESCRIBE and the back
 * channel's SETUP carry the Require, the audio SETUP does not; it belongs
 * to the talk the connection described. A live DESCRIBE ends that. */
TEST_F(RtspEnv, AudioSetupWithoutRequireJoinsTheDescribedTalk)
{
    auto pCli = Connect();
    ASSERT_EQ(200, pCli->Login("DESCRIBE", kUrl, kTalk).s32Status);
    const Answer stAudio = pCli->Ask("SETUP", kUrl + "/audio", "Transport: RTP/AVP/TCP;unicast;interleaved=6-7\r\n");
    ASSERT_EQ(200, stAudio.s32Status) << stAudio.strHead;
    /* the recorder's audio comes on the channels the client asked for */
    EXPECT_EQ("RTP/AVP/TCP;unicast;interleaved=6-7", stAudio.Header("Transport"));
    const std::string strSession = stAudio.Header("Session");
    const Answer stBack = pCli->Ask("SETUP", kUrl + "/backchl",
                                    kTalk + "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\nSession: " + strSession + "\r\n");
    ASSERT_EQ(200, stBack.s32Status) << stBack.strHead;
    EXPECT_EQ(strSession, stBack.Header("Session"));
    const auto vecSetup = m_pMedia->Reqs(VMP_MSG_UPONVIF_SETUP_TALK);
    ASSERT_EQ(2u, vecSetup.size());
    const VMP_RES_CODE_S stAudioIn{17, 0, 1, 0, 5, 0, 0, 2};
    const VMP_RES_CODE_S stAudioOut{17, 0, 1, 0, 6, 0, 0, 2};
    EXPECT_EQ(0, memcmp(&stAudioIn, &vecSetup[0].stCode, sizeof(stAudioIn)));
    EXPECT_EQ(0, memcmp(&stAudioOut, &vecSetup[1].stCode, sizeof(stAudioOut)));
    EXPECT_EQ(500u, vecSetup[1].u32Handle); /* the audio set-up's talk */
    EXPECT_TRUE(m_pMedia->Reqs(VMP_MSG_MEDIA_SETUP).empty());
    EXPECT_EQ(200, pCli->Ask("TEARDOWN", kUrl, "Session: " + strSession + "\r\n").s32Status);
    EXPECT_TRUE(m_pMedia->WaitCount(VMP_MSG_UPONVIF_STOP_TALK, 1));

    /* after a live DESCRIBE the audio SETUP is live again */
    auto pLive = Connect();
    ASSERT_EQ(200, pLive->Login("DESCRIBE", kUrl, kTalk).s32Status);
    ASSERT_EQ(200, pLive->Ask("DESCRIBE", kUrl).s32Status);
    ASSERT_EQ(200, pLive->Ask("SETUP", kUrl + "/audio", "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n").s32Status);
    EXPECT_EQ(1u, m_pMedia->Reqs(VMP_MSG_MEDIA_SETUP).size());
    EXPECT_EQ(2u, m_pMedia->Reqs(VMP_MSG_UPONVIF_SETUP_TALK).size());
}

TEST_F(RtspEnv, ChannelOfflineEndsItsTalkAndTheHandedOverConnectionStays)
{
    const std::string strUrl = "rtsp://127.0.0.1/unicast/c2/s0/live";
    auto pCli = Connect();
    const Answer stBack =
        pCli->Login("SETUP", strUrl + "/backchl", kTalk + "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n");
    ASSERT_EQ(200, stBack.s32Status) << stBack.strHead;
    const VMP_RES_CODE_S stAudioOut{17, 0, 1, 0, 6, 0, 0, 2};
    EXPECT_EQ(0, memcmp(&stAudioOut, &m_pMedia->Reqs(VMP_MSG_UPONVIF_SETUP_TALK)[0].stCode, sizeof(stAudioOut)));
    const std::string strSession = stBack.Header("Session");
    ASSERT_EQ(200, pCli->Ask("PLAY", strUrl, "Session: " + strSession + "\r\n").s32Status);
    const VMP_RES_CODE_S stCode{17, 0, 1, 0, 1, 0, 0, 2};
    BP_EVENT_S stEv = {.u32Major = 1, .u32Minor = 128, .u32DataLen = sizeof(stCode),
                       .pData = const_cast<VMP_RES_CODE_S *>(&stCode)};
    ASSERT_EQ(0u, BP_SendEvent(m_pstOns->hModHandle, &stEv));
    ASSERT_TRUE(m_pMedia->WaitCount(VMP_MSG_UPONVIF_STOP_TALK, 1));
    EXPECT_EQ(500u, m_pMedia->Reqs(VMP_MSG_UPONVIF_STOP_TALK)[0].u32Handle);
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; }));
    EXPECT_EQ(200, pCli->Ask("OPTIONS", strUrl).s32Status);
    EXPECT_EQ(500, pCli->Ask("PLAY", strUrl, "Session: " + strSession + "\r\n").s32Status);
    /* a client that goes away ends its talk: the driver reads its socket,
     * but the server still sees the close */
    auto pGone = Connect();
    const Answer stGone =
        pGone->Login("SETUP", kUrlLine + "/backchl", kTalk + "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n");
    ASSERT_EQ(200, stGone.s32Status) << stGone.strHead;
    ASSERT_EQ(200, pGone->Ask("PLAY", kUrlLine, "Session: " + stGone.Header("Session") + "\r\n").s32Status);
    pGone.reset();
    ASSERT_TRUE(m_pMedia->WaitCount(VMP_MSG_UPONVIF_STOP_TALK, 2));
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0 && ONS_RTSP_ConnCount() == 1; }));
}

/* A talk's PLAY is answered by the talk's start: 200 once "media" started
 * it, the failure's status when the camera side could not (the session
 * stays for a later PLAY), and 500 when no answer comes in 15 s. */
TEST_F(RtspEnv, TalkPlayAnswersWhatTheTalkStartGave)
{
    const std::string strUrl = "rtsp://127.0.0.1/unicast/c2/s0/live";
    auto pCli = Connect();
    const Answer stBack =
        pCli->Login("SETUP", strUrl + "/backchl", kTalk + "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n");
    ASSERT_EQ(200, stBack.s32Status) << stBack.strHead;
    const std::string strSession = "Session: " + stBack.Header("Session") + "\r\n";
    struct {
        uint16_t u16Status; /* of "media"'s answer; 1: none */
        int s32Answer;
    } const astCase[] = {{100, 500}, {50404, 503}, {1, 500}, {0, 200}};
    size_t ulPlays = 0;
    for (const auto &c : astCase) {
        SCOPED_TRACE(c.u16Status);
        m_pMedia->SetStatus(VMP_MSG_UPONVIF_PLAY_TALK, c.u16Status);
        pCli->SendRaw(pCli->Request("PLAY", strUrl, strSession));
        ASSERT_TRUE(m_pMedia->WaitCount(VMP_MSG_UPONVIF_PLAY_TALK, ++ulPlays));
        if (c.u16Status == 1) {
            /* nothing before the answer or the wait's end */
            EXPECT_EQ(0, pCli->Read(200).s32Status);
            Advance(15500);
        }
        const Answer st = pCli->Read();
        EXPECT_EQ(c.s32Answer, st.s32Status) << st.strHead;
        EXPECT_EQ(stBack.Header("Session"), st.Header("Session"));
        EXPECT_EQ(1u, ONS_RTSP_SessionCount());
    }
    EXPECT_NE(std::string::npos, ONS_RTSP_DumpTalk(0).find("rtsp-talk-count:1*"));
    m_pMedia->SetStatus(VMP_MSG_UPONVIF_PLAY_TALK, 0);
}

TEST_F(RtspEnv, NoncesAreIssuedBoundAndCheckedAndWrongPasswordsLock)
{
    auto pCli = Connect();
    ASSERT_EQ(401, pCli->Ask("OPTIONS", kUrl).s32Status);
    /* a nonce never issued: stale, with a fresh one */
    const std::string strMade = pCli->Request("OPTIONS", kUrl);
    std::string strForged = "OPTIONS " + kUrl + " RTSP/1.0\r\nCSeq: 50\r\nAuthorization: " +
                            Client::DigestOf("admin", "123456", "OPTIONS", kUrl, "00112233445566778899aabbccddeeff") +
                            "\r\n\r\n";
    pCli->SendRaw(strForged);
    Answer st = pCli->Read();
    EXPECT_EQ(401, st.s32Status);
    EXPECT_NE(std::string::npos, st.strHead.find("stale=\"TRUE\""));
    /* a recorded Authorization refused on a new connection */
    const std::string strRecorded = pCli->Request("OPTIONS", kUrl);
    pCli->SendRaw(strRecorded);
    EXPECT_EQ(200, pCli->Read().s32Status);
    auto pNew = Connect();
    pNew->SendRaw(strRecorded);
    st = pNew->Read();
    EXPECT_EQ(401, st.s32Status);
    EXPECT_NE(std::string::npos, st.strHead.find("stale=\"TRUE\""));
    /* an OPTIONS digest made for SET_PARAMETER passes (and locks nothing) */
    pCli->SendRaw(pCli->Request("OPTIONS", kUrl, "", "123456", "admin", "SET_PARAMETER"));
    st = pCli->Read();
    EXPECT_EQ(200, st.s32Status);
    EXPECT_FALSE(st.Has("Public:"));
    /* unknown users count nothing */
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(401, pCli->Ask("OPTIONS", kUrl, "", "x", "ghost").s32Status);
    EXPECT_EQ(200, pCli->Ask("OPTIONS", kUrl).s32Status);
    /* five wrong passwords lock the pair: the right one is refused */
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(401, pCli->Ask("OPTIONS", kUrl, "", "bad").s32Status);
    EXPECT_EQ(401, pCli->Ask("OPTIONS", kUrl).s32Status);
    BP_ADDR_S stPeer{};
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stPeer));
    EXPECT_EQ(USER_ERR_IP_LOCKED, USER_CheckPasswdFailPair(&stPeer, "admin"));
    (void)strMade;
}

/* Only a wrong password counts: a nonce never issued, a recorded
 * Authorization replayed on another connection and Basic while it is off
 * are refused, but five of each lock nothing. */
TEST_F(RtspEnv, RefusedCredentialsThatAreNoWrongPasswordLockNothing)
{
    auto pCli = Connect();
    ASSERT_EQ(401, pCli->Ask("OPTIONS", kUrl).s32Status);
    const std::string strRecorded = pCli->Request("OPTIONS", kUrl);
    pCli->SendRaw(strRecorded);
    ASSERT_EQ(200, pCli->Read().s32Status);
    BP_ADDR_S stPeer{};
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stPeer));
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        pCli->SendRaw("OPTIONS " + kUrl + " RTSP/1.0\r\nCSeq: " + std::to_string(60 + i) + "\r\nAuthorization: " +
                      Client::DigestOf("admin", "123456", "OPTIONS", kUrl, "0011223344556677889900aabbccdd0" +
                                                                              std::to_string(i)) +
                      "\r\n\r\n");
        EXPECT_EQ(401, pCli->Read().s32Status);
        auto pOther = Connect();
        pOther->SendRaw(strRecorded);
        EXPECT_EQ(401, pOther->Read().s32Status);
        pCli->SendRaw("OPTIONS " + kUrl + " RTSP/1.0\r\nCSeq: " + std::to_string(70 + i) +
                      "\r\nAuthorization: Basic YWRtaW46MTIzNDU2\r\n\r\n");
        EXPECT_EQ(401, pCli->Read().s32Status);
    }
    EXPECT_EQ(0u, USER_CheckPasswdFailPair(&stPeer, "admin"));
    EXPECT_EQ(200, pCli->Ask("OPTIONS", kUrl).s32Status);
}

TEST_F(RtspEnv, NoncesExpireAfterFiveMinutesUnused)
{
    auto pCli = Connect();
    ASSERT_EQ(401, pCli->Ask("OPTIONS", kUrl).s32Status);
    ASSERT_EQ(200, pCli->Ask("OPTIONS", kUrl).s32Status);
    /* the connection carries a session so it is not closed meanwhile */
    const std::string strSession = SetupVideo(*pCli);
    ASSERT_EQ(200, pCli->Ask("PLAY", kUrl, "Session: " + strSession + "\r\n").s32Status);
    Advance(301000);
    const Answer st = pCli->Ask("OPTIONS", kUrl);
    EXPECT_EQ(401, st.s32Status);
    EXPECT_NE(std::string::npos, st.strHead.find("stale=\"TRUE\""));
    EXPECT_EQ(200, pCli->Ask("OPTIONS", kUrl).s32Status);
}

TEST_F(RtspEnv, RightsFollowTheUrlsChannel)
{
    struct {
        const char *pszUrl;
        int s32Status;
    } const astCases[] = {
        {"rtsp://127.0.0.1/unicast/c2/s0/live", 200},
        {"rtsp://127.0.0.1:554/unicast/c0/s0/live", 200},
        {"rtsp://127.0.0.1/c2/s1/live", 200},
        /* the control "video" resolved against a base without its slash */
        {"rtsp://127.0.0.1/unicast/c2/s0/video", 200},
        {"rtsp://127.0.0.1/unicast/c2/s0/other", 401},
        {"rtsp://127.0.0.1/", 401},
        /* a stream beyond any: the login stands (a DESCRIBE hears 404) */
        {"rtsp://127.0.0.1/unicast/c2/s7/live", 200},
        {"rtsp://127.0.0.1/unicast/c300/s0/live", 200},
        {"rtsp://127.0.0.1/unicast/c1/c5/s0/live", 401},
        /* playback addresses name their channel in the replay form */
        {"rtsp://127.0.0.1/c2/b1000/e5000/replay/", 200},
        {"rtsp://127.0.0.1:554/c3/replay/smart/video", 200},
        {"rtsp://127.0.0.1/b1000/replay/", 401},
    };
    auto pCli = Connect();
    ASSERT_EQ(401, pCli->Ask("OPTIONS", kUrl).s32Status);
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszUrl);
        EXPECT_EQ(stCase.s32Status, pCli->Ask("OPTIONS", stCase.pszUrl).s32Status);
    }
    /* an unknown method */
    pCli->SendRaw("RECORD " + kUrl + " RTSP/1.0\r\nCSeq: 9\r\n\r\n");
    EXPECT_EQ(405, pCli->Read().s32Status);
}

TEST_F(RtspEnv, HostileClientsAreCutOffWhileOthersAreServed)
{
    /* two pipelined requests in one segment: both answered in order, with
     * a client '$' frame between them skipped */
    auto pCli = Connect();
    ASSERT_EQ(401, pCli->Ask("OPTIONS", kUrl).s32Status);
    const std::string strFrame = std::string("$\x01\x00\x08", 4) + "RTCPDATA";
    const std::string strFirst = pCli->Request("OPTIONS", kUrl);
    pCli->SendRaw(strFirst + strFrame + pCli->Request("GET_PARAMETER", kUrl));
    const Answer stA = pCli->Read();
    const Answer stB = pCli->Read();
    EXPECT_EQ(200, stA.s32Status);
    EXPECT_EQ(200, stB.s32Status);
    EXPECT_EQ(std::to_string(pCli->m_u32CSeq - 1), stA.Header("CSeq"));
    EXPECT_EQ(std::to_string(pCli->m_u32CSeq), stB.Header("CSeq"));

    /* 2048 bytes without an empty line: 400 with the CSeq, then closed */
    auto pLong = Connect();
    pLong->SendRaw("OPTIONS " + kUrl + " RTSP/1.0\r\nCSeq: 41\r\nX-Pad: " + std::string(2048, 'a'));
    const Answer stLong = pLong->Read();
    EXPECT_EQ(400, stLong.s32Status);
    EXPECT_EQ("41", stLong.Header("CSeq"));
    EXPECT_TRUE(pLong->Closed());

    /* The slots are shared: one address holds at most 128 of the 256 (300
     * connections of 127.0.0.1: the 129th on are closed, the others
     * served); with every slot taken by two addresses a third one's
     * connection is served in place of an idle one of the biggest holder,
     * and a holder's own further connection is not. */
    std::vector<std::unique_ptr<Client>> vecIdle;
    for (int i = 0; i < 300; i++)
        vecIdle.push_back(Connect());
    EXPECT_TRUE(vecIdle[299]->Closed());
    EXPECT_TRUE(vecIdle[127]->Closed()); /* pCli and pLong's slot: 126 more fit */
    EXPECT_EQ(401, vecIdle[100]->Ask("OPTIONS", kUrl).s32Status);
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_ConnCount() == 128; }));
    EXPECT_EQ(200, pCli->Ask("OPTIONS", kUrl).s32Status);
    std::vector<std::unique_ptr<Client>> vecSecond;
    for (int i = 0; i < 128; i++)
        vecSecond.push_back(std::make_unique<Client>(m_u16Port, "127.0.0.2"));
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_ConnCount() == 256; }));
    EXPECT_EQ(401, vecSecond[127]->Ask("OPTIONS", kUrl).s32Status);
    Client stOwn(m_u16Port, "127.0.0.2");
    EXPECT_TRUE(stOwn.Closed());
    Client stThird(m_u16Port, "127.0.0.3");
    EXPECT_EQ(401, stThird.Ask("OPTIONS", kUrl).s32Status);
    EXPECT_EQ(256u, ONS_RTSP_ConnCount());
    EXPECT_EQ(200, pCli->Ask("OPTIONS", kUrl).s32Status); /* a connection in use stays */
}

TEST_F(RtspEnv, WeakPasswordsAreRefusedToPublicPeersOnly)
{
    struct {
        uint32_t u32Flag;
        const char *pszPeer;
        bool bRefused;
    } const astCases[] = {
        {1, "198.51.100.7", true},
        {1, "192.168.1.30", false},
        {1, "127.0.0.1", false},
        {0, "198.51.100.7", false},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszPeer);
        ASSERT_EQ(0u, Cfg_Set(CFG_WEAK_PASSWD_CMD, &stCase.u32Flag));
        ONS_RTSP_FD_NODE_S stNode;
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, stCase.pszPeer, &stNode.stPeer));
        snprintf(stNode.szPeer, sizeof(stNode.szPeer), "%s", stCase.pszPeer);
        ONS_RTSP_INFO_S stInfo{};
        /* the factory administrator's "123456" is weak */
        snprintf(stInfo.szAuthorization, sizeof(stInfo.szAuthorization), "%s",
                 Client::DigestOf("admin", "123456", "OPTIONS", kUrl, "n").c_str());
        EXPECT_EQ(stCase.bRefused, ONS_RTSP_CheckNetSecurity(&stInfo, &stNode) != 0);
    }
}

/* The weak-password rule on a real link: the server listens in a
 * test-made namespace as 192.0.2.20/24 (the configured NIC address), and a
 * peer namespace reaches it from the "public" 198.51.100.2 or from
 * 192.0.2.30 in the recorder's own subnet. */
class RtspLabEnv : public RtspEnv {
protected:
    void SetUp() override
    {
        RtspEnv::SetUp();
        if (HasFatalFailure())
            return;
        if (!NetNsLab::Usable())
            GTEST_SKIP() << "network namespaces need root and iproute2";
        CFG_IP_ADDR_S stIp{};
        stIp.u32NicIdx = 0;
        stIp.stIp.u16Prefix = 24;
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.20", &stIp.stIp.stAddr));
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.1", &stIp.stIp.stGateway));
        ASSERT_EQ(0u, Cfg_SetLen(CFG_IP_ADDR_CMD, &stIp, sizeof(stIp)));
        m_pTmp = std::make_unique<TestRoot>();
        m_pLab = std::make_unique<NetNsLab>(m_pTmp->Dir());
        m_strRec = m_pLab->AddNs("rec");
        m_strPub = m_pLab->AddNs("pub");
        ASSERT_FALSE(m_strRec.empty() || m_strPub.empty());
        ASSERT_TRUE(m_pLab->Link(m_strRec, "rec0", "192.0.2.20/24", m_strPub, "pub0", "198.51.100.2/24"));
        ASSERT_EQ(0, m_pLab->Exec(m_strPub, {"/usr/sbin/ip", "addr", "add", "192.0.2.30/24", "dev", "pub0"}));
        ASSERT_EQ(0, m_pLab->Exec(m_strRec, {"/usr/sbin/ip", "route", "add", "198.51.100.0/24", "dev", "rec0"}));
        /* the server restarts from a thread inside the recorder's
         * namespace: its listener and its thread belong there */
        uint32_t u32Ret = 1;
        std::thread thr([&] {
            const int s32Ns = open(("/run/netns/" + m_strRec).c_str(), O_RDONLY | O_CLOEXEC);
            if (s32Ns >= 0 && setns(s32Ns, CLONE_NEWNET) == 0)
                u32Ret = ONS_RTSP_ChangePort(m_u16Port);
            if (s32Ns >= 0)
                close(s32Ns);
        });
        thr.join();
        ASSERT_EQ(0u, u32Ret);
    }
    void TearDown() override
    {
        (void)ONS_RTSP_DeInit(); /* its sockets are the namespace's */
        m_pLab.reset();
        m_pTmp.reset();
        RtspEnv::TearDown();
    }
    std::unique_ptr<Client> ConnectFrom(const char *pszSrc)
    {
        const int s32Fd = NetNsLab::Socket(m_strPub, SOCK_STREAM);
        EXPECT_GE(s32Fd, 0);
        sockaddr_in stSrc{};
        stSrc.sin_family = AF_INET;
        stSrc.sin_addr.s_addr = inet_addr(pszSrc);
        EXPECT_EQ(0, bind(s32Fd, reinterpret_cast<sockaddr *>(&stSrc), sizeof(stSrc)));
        sockaddr_in stDst{};
        stDst.sin_family = AF_INET;
        stDst.sin_port = htons(m_u16Port);
        stDst.sin_addr.s_addr = inet_addr("192.0.2.20");
        EXPECT_EQ(0, connect(s32Fd, reinterpret_cast<sockaddr *>(&stDst), sizeof(stDst))) << strerror(errno);
        return std::make_unique<Client>(Client::Adopt{s32Fd});
    }
    std::unique_ptr<TestRoot> m_pTmp;
    std::unique_ptr<NetNsLab> m_pLab;
    std::string m_strRec;
    std::string m_strPub;
};

TEST_F(RtspLabEnv, WeakPasswordFromAPublicPeerGets403OverARealLink)
{
    const uint32_t u32On = 1;
    ASSERT_EQ(0u, Cfg_Set(CFG_WEAK_PASSWD_CMD, &u32On));
    struct {
        const char *pszSrc;
        int s32Status;
    } const astCases[] = {
        {"198.51.100.2", 403}, /* public: the factory "123456" is refused */
        {"192.0.2.30", 200},   /* the recorder's own subnet */
    };
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.pszSrc);
        auto pCli = ConnectFrom(c.pszSrc);
        EXPECT_EQ(c.s32Status, pCli->Login("OPTIONS", "rtsp://192.0.2.20/unicast/c2/s0/live").s32Status);
    }
}

class RtspBasicEnv : public RtspEnv {
protected:
    bool BasicOn() const override { return true; }
};

TEST_F(RtspBasicEnv, BasicIsOfferedAndAcceptedOnlyWhenSwitchedOn)
{
    auto pCli = Connect();
    const Answer st = pCli->Ask("OPTIONS", kUrl);
    ASSERT_EQ(401, st.s32Status);
    EXPECT_NE(std::string::npos, st.strHead.find("WWW-Authenticate: Basic realm=\"" + Client::s_strRealm + "\""));
    char szB64[64] = {};
    ASSERT_EQ(0u, CORE_Base64Encode(reinterpret_cast<const uint8_t *>("admin:123456"), 12, szB64));
    const std::string strReq = "OPTIONS " + kUrl + " RTSP/1.0\r\nCSeq: 3\r\nAuthorization: Basic " + szB64 + "\r\n\r\n";
    pCli->SendRaw(strReq);
    EXPECT_EQ(200, pCli->Read().s32Status);
    const uint32_t u32Off = 0;
    ASSERT_EQ(0u, Cfg_Set(CFG_RTSP_BASIC_CMD, &u32Off));
    pCli->SendRaw(strReq);
    const Answer stOff = pCli->Read();
    EXPECT_EQ(401, stOff.s32Status);
    EXPECT_EQ(std::string::npos, stOff.strHead.find("Basic"));
}

/* A poll error on a client socket is a client that left only when the
 * socket says reset, or when the reset was already taken by a media write on
 * the same socket; any other error stays a fault. Real loopback sockets in
 * each state. */
TEST(RtspPeerLeft, ResetsTakenOrNotAreLeavingOtherErrorsAreNot)
{
    const auto Listener = [](sockaddr_in *pstAddr) {
        const int s32Fd = socket(AF_INET, SOCK_STREAM, 0);
        *pstAddr = {};
        pstAddr->sin_family = AF_INET;
        pstAddr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t ulLen = sizeof(*pstAddr);
        EXPECT_EQ(0, bind(s32Fd, reinterpret_cast<sockaddr *>(pstAddr), sizeof(*pstAddr)));
        EXPECT_EQ(0, getsockname(s32Fd, reinterpret_cast<sockaddr *>(pstAddr), &ulLen));
        return s32Fd;
    };
    const auto PollOnce = [](int s32Fd) {
        pollfd stPoll{s32Fd, POLLIN, 0};
        EXPECT_EQ(1, poll(&stPoll, 1, kWaitMs));
        return stPoll.revents;
    };
    /* A server side whose client closed with a reset; bTaken: a write on it
     * took the reset before the error is looked at. */
    const auto ResetServerSide = [&](bool bTaken, short *psRevents) {
        sockaddr_in stAddr;
        const int s32Listen = Listener(&stAddr);
        EXPECT_EQ(0, listen(s32Listen, 1));
        const int s32Cli = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(0, connect(s32Cli, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)));
        const int s32Srv = accept(s32Listen, nullptr, nullptr);
        close(s32Listen);
        const linger stLinger{1, 0};
        EXPECT_EQ(0, setsockopt(s32Cli, SOL_SOCKET, SO_LINGER, &stLinger, sizeof(stLinger)));
        close(s32Cli);
        *psRevents = PollOnce(s32Srv);
        EXPECT_NE(0, *psRevents & POLLERR);
        if (bTaken) {
            errno = 0;
            EXPECT_EQ(-1, send(s32Srv, "x", 1, MSG_NOSIGNAL));
            EXPECT_EQ(ECONNRESET, errno);
        }
        return s32Srv;
    };
    for (const bool bTaken : {false, true}) {
        short sRevents = 0;
        const int s32Fd = ResetServerSide(bTaken, &sRevents);
        EXPECT_TRUE(ONS_RTSP_PeerLeft(s32Fd, sRevents)) << "taken " << bTaken;
        /* a closed descriptor is this process's fault */
        EXPECT_FALSE(ONS_RTSP_PeerLeft(s32Fd, static_cast<short>(sRevents | POLLNVAL)));
        close(s32Fd);
    }
    /* An error that is no reset: a refused connect. */
    sockaddr_in stAddr;
    const int s32Closed = Listener(&stAddr);
    const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int s32Ret = connect(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr));
    EXPECT_TRUE(s32Ret == 0 || errno == EINPROGRESS || errno == ECONNREFUSED);
    pollfd stPoll{s32Fd, POLLOUT, 0};
    ASSERT_EQ(1, poll(&stPoll, 1, kWaitMs));
    EXPECT_NE(0, stPoll.revents & POLLERR);
    EXPECT_FALSE(ONS_RTSP_PeerLeft(s32Fd, stPoll.revents));
    close(s32Fd);
    close(s32Closed);
}

TEST(RtspDigestParse, FieldsAreReadByNameAndMalformedValuesRefused)
{
    struct {
        const char *pszValue;
        bool bOk;
        const char *pszNonce;
    } const astCases[] = {
        {"Digest username=\"a\", realm=\"r\", nonce=\"n1\", uri=\"u\", response=\"x\"", true, "n1"},
        /* cnonce before nonce is not the nonce */
        {"Digest username=\"a\", realm=\"r\", cnonce=\"c\", nonce=\"n2\", uri=\"u\", response=\"x\", qop=auth, nc=00000001",
         true, "n2"},
        {"Digest username=\"a\", realm=\"r\", nonce=\"n\\\"3\", uri=\"u\", response=\"x\"", true, "n\"3"},
        {"Digest username=\"a\", realm=\"r\", nonce=\"n\", uri=\"u\"", false, ""},
        {"Digest username=\"a\", realm=\"r\", nonce=\"n, uri=\"u\", response=\"x", false, ""},
        {"Digestusername=\"a\"", false, ""},
        {"Basic YWRtaW46MTIzNDU2", false, ""},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszValue);
        ONS_RTSP_DIGEST_S st{};
        EXPECT_EQ(stCase.bOk, ONS_RTSP_ParseDigest(stCase.pszValue, &st));
        if (stCase.bOk) {
            EXPECT_STREQ(stCase.pszNonce, st.szNonce);
        }
    }
    /* a nonce longer than its field is refused, not cut */
    const std::string strLong = "Digest username=\"a\", realm=\"r\", nonce=\"" + std::string(100, 'n') +
                                "\", uri=\"u\", response=\"x\"";
    ONS_RTSP_DIGEST_S st{};
    EXPECT_FALSE(ONS_RTSP_ParseDigest(strLong.c_str(), &st));
}


/* "vod" as the RTSP server's playback sessions see it: answers describe
 * (H.264, with the audio codec set), the common and the smart set-up
 * (handle 300 for the first, the named one for a further track), play and
 * close; or keeps a command's requests unanswered, or fails them. */
struct VodReq {
    uint16_t u16Cmd;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Kind = 0;        /* describe: IE 5018 */
    VMP_TIME_RANGE_S stRange{};  /* describe, smart set-up: IE 4 */
    bool bHost = false;          /* IE 860 */
    uint32_t u32Host = 0;
    uint32_t u32Trans = 0;       /* IE 502 */
    uint32_t u32Fd = 0;          /* IE 5016 */
    VMP_MEDIA_ADDR_S stAddr{};   /* IE 501 */
    uint32_t u32FileEnd = 0;     /* IE 510 */
    uint32_t u32VodType = 0;     /* IE 5017 */
    bool bHandle = false;        /* IE 3 */
    uint32_t u32Handle = 0;
    bool bMask = false;          /* IE 885 */
    uint64_t u64Mask = 0;
    bool bRelation = false;      /* IE 884 */
    uint32_t u32Relation = 0;
    VMP_PLAY_CTRL_S stPlay{};    /* play: IE 511 */
    uint32_t u32PlayRef = 0;     /* IE 678 */
    bool bPlayEnd = false;       /* IE 765 */
    uint32_t u32PlayEnd = 0;
};
class VodPeer : public PeerModule<VodReq> {
public:
    using Req = VodReq;
    VodPeer() { Start("vod", &VodPeer::Proc, this); }
    ~VodPeer() { Stop(); }
    void SetAudio(uint32_t u32Encode)
    {
        std::lock_guard lk(m_mtx);
        m_u32Audio = u32Encode;
    }

private:
    static Req Read(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd)
    {
        Req st{u16Cmd};
        if (auto *pstD = VMP_As<VMP_VOD_DESCRIBE_MSG_S>(pstObj)) {
            st.stCode = *pstD->stResCode.Body();
            st.u32Kind = pstD->stMediaKind.Body()->u32Value;
            st.stRange = *pstD->stTimeRange.Body();
            st.bHost = pstD->stHaHost.Body() != nullptr;
            st.u32Host = st.bHost ? pstD->stHaHost.Body()->u32HostId : 0;
        } else if (auto *pstS = VMP_As<VMP_VOD_SETUP_MSG_S>(pstObj)) {
            st.stCode = *pstS->stResCode.Body();
            st.u32Trans = pstS->stTransport.Body()->u32Value;
            st.stAddr = *pstS->stClientAddr.Body();
            st.u32FileEnd = pstS->stRecordFile.Body()->u32EndTime;
            st.u32Fd = pstS->stFd.Body()->u32Value;
            st.u32VodType = pstS->stVodType.Body()->u32Value;
            st.bHandle = pstS->stHandle.Body() != nullptr;
            st.u32Handle = st.bHandle ? pstS->stHandle.Body()->u32Value : 0;
            st.bHost = pstS->stHaHost.Body() != nullptr;
            st.u32Host = st.bHost ? pstS->stHaHost.Body()->u32HostId : 0;
            st.bMask = pstS->stTypeMask.Body() != nullptr;
            st.u64Mask = st.bMask ? pstS->stTypeMask.Body()->u64Mask : 0;
            st.bRelation = pstS->stTypeRelation.Body() != nullptr;
            st.u32Relation = st.bRelation ? pstS->stTypeRelation.Body()->u32Value : 0;
        } else if (auto *pstN = VMP_As<VMP_VOD_OPEN_NET_BY_INTG_MSG_S>(pstObj)) {
            st.stCode = *pstN->stResCode.Body();
            st.stRange = *pstN->stTimeRange.Body();
            st.stAddr = *pstN->stClientAddr.Body();
            st.u32Fd = pstN->stFd.Body() != nullptr ? pstN->stFd.Body()->u32Value : 0;
            st.u32Trans = pstN->stTransport.Body() != nullptr ? pstN->stTransport.Body()->u32Value : 99;
        } else if (auto *pstP = VMP_As<VMP_VOD_PLAY_MSG_S>(pstObj)) {
            st.u32Handle = pstP->stHandle.Body()->u32Value;
            st.stPlay = *pstP->stPlayCtrl.Body();
            st.u32PlayRef = pstP->stPlayRef.Body() != nullptr ? pstP->stPlayRef.Body()->u32Value : 0;
            st.bPlayEnd = pstP->stPlayEnd.Body() != nullptr;
            st.u32PlayEnd = st.bPlayEnd ? pstP->stPlayEnd.Body()->u32Value : 0;
        } else if (auto *pstC = VMP_As<VMP_VOD_CLOSE_MSG_S>(pstObj)) {
            st.u32Handle = pstC->stHandle.Body()->u32Value;
        }
        return st;
    }
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *p = static_cast<VodPeer *>(pArg);
        if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
            return 0;
        VMP_MSG_OBJ_S *pstObj = nullptr;
        switch (pstMsg->u16Command) {
        case VMP_MSG_VOD_DESCRIBE:
            pstObj = VMP_CreateVodDescribeMsg(p->m_u32Id, pstMsg, nullptr);
            break;
        case VMP_MSG_VOD_SETUP:
            pstObj = VMP_CreateVodSetupMsg(p->m_u32Id, pstMsg, nullptr);
            break;
        case VMP_MSG_VOD_OPEN_NET_BY_INTG:
            pstObj = VMP_CreateVodOpenNetByIntgMsg(p->m_u32Id, pstMsg, nullptr);
            break;
        case VMP_MSG_VOD_PLAY:
            pstObj = VMP_CreateVodPlayMsg(p->m_u32Id, pstMsg, nullptr);
            break;
        case VMP_MSG_VOD_CLOSE:
            pstObj = VMP_CreateVodCloseMsg(p->m_u32Id, pstMsg, nullptr);
            break;
        default:
            return 0;
        }
        VMP_OBJ_PTR<VMP_MSG_OBJ_S> pstGuard(pstObj);
        EXPECT_EQ(0u, VMP_Decode_Req(pstObj));
        const Req stReq = Read(pstObj, pstMsg->u16Command);
        uint32_t u32Audio = 3;
        const uint16_t u16Status = p->Record(stReq, [&] { u32Audio = p->m_u32Audio; });
        if (u16Status == 1)
            return 0;
        EXPECT_EQ(0u, VMP_CreateRspMsg(pstObj, nullptr));
        if (u16Status == 0) {
            if (auto *pstP = VMP_As<VMP_VOD_PLAY_MSG_S>(pstObj))
                pstP->stRspHandle.u32Present = 1;
            EXPECT_EQ(0u, VMP_Encode_Rsp(pstObj));
        }
        const uint32_t u32Handle = stReq.bHandle ? stReq.u32Handle : 300;
        if (auto *pstD = VMP_As<VMP_VOD_DESCRIBE_MSG_S>(pstObj); pstD != nullptr && u16Status == 0) {
            VMP_MEDIA_DESC_S *pstDesc = pstD->stRspMediaDesc.Body();
            const uint8_t au8Sps[] = {0x67, 0x4D, 0x00, 0x28, 0xDA, 0x01};
            const uint8_t au8Pps[] = {0x68, 0xCE, 0x3C, 0x80};
            memcpy(pstDesc->au8ParamB, au8Sps, sizeof(au8Sps));
            memcpy(pstDesc->au8ParamA, au8Pps, sizeof(au8Pps));
            pstDesc->u32ParamBLen = sizeof(au8Sps);
            pstDesc->u32ParamALen = sizeof(au8Pps);
            pstDesc->u8VideoPt = 96;
            pstDesc->u8AudioPt = 8;
            pstDesc->u8FrameRate = 25;
            pstDesc->u8PacketMode = 1;
            pstDesc->u32VideoEncode = 2;
            pstDesc->u32VideoClock = 90000;
            pstDesc->u32AudioEncode = u32Audio;
            pstDesc->u32AudioClock = 8000;
        } else if (auto *pstS = VMP_As<VMP_VOD_SETUP_MSG_S>(pstObj); pstS != nullptr && u16Status == 0) {
            pstS->stRspHandle.Body()->u32Value = u32Handle;
            pstS->stRspMediaAddr.Body()->u16Port = 6980;
        } else if (auto *pstN = VMP_As<VMP_VOD_OPEN_NET_BY_INTG_MSG_S>(pstObj); pstN != nullptr && u16Status == 0) {
            pstN->stRspHandle.Body()->u32Value = 400;
        }
        p->Answer(pstObj, u16Status);
        return 0;
    }

    uint32_t m_u32Audio = 3;
};

const std::string kReplay = "rtsp://127.0.0.1/c2/b1000/e5000/replay/";
const std::string kTcp = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";

class RtspVodEnv : public RtspEnv {
protected:
    void SetUp() override
    {
        RtspEnv::SetUp();
        m_pVod = std::make_unique<VodPeer>();
    }
    void TearDown() override
    {
        RtspEnv::TearDown();
        m_pVod.reset();
    }
    /* A video track of a recording set up over TCP: the session. */
    std::string SetupReplay(Client &stCli, const std::string &strUrl = kReplay)
    {
        const Answer st = stCli.Login("SETUP", strUrl + "video", kTcp);
        EXPECT_EQ(200, st.s32Status) << st.strHead;
        return st.Header("Session");
    }
    std::unique_ptr<VodPeer> m_pVod;
};

/* The describe asks "vod" for the address's own window (the whole one
 * when the address names none, as a smart one), so the SDP is of the
 * recording the address names. */
TEST_F(RtspVodEnv, DescribeAsksVodForTheAddressesWindowAndNamesOnvifTracks)
{
    struct {
        const char *pszUrl;
        const char *pszAgent;
        uint32_t u32Audio;
        bool bAudio; /* an audio section in the SDP */
        bool bHost;
        VMP_TIME_RANGE_S stWindow;
    } const astCases[] = {
        {"rtsp://127.0.0.1/c2/b1000/e5000/replay/", "", 3, true, false, {1000, 5000}},
        {"rtsp://127.0.0.1/c2/b1000/e5000/replay/", "User-Agent: backup Host7\r\n", 2, true, true, {1000, 5000}},
        /* smart playback and audio the SDP cannot name: video only */
        {"rtsp://127.0.0.1/c2/replay/smart/", "", 3, false, false, {0, 2114352000}},
        {"rtsp://127.0.0.1/c2/b1000/e5000/replay/", "", 1, false, false, {1000, 5000}},
        {"rtsp://127.0.0.1/c2/b1000/replay/", "", 3, true, false, {1000, 2114352000}},
    };
    auto pCli = Connect();
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pszUrl) + " audio " + std::to_string(stCase.u32Audio));
        m_pVod->SetAudio(stCase.u32Audio);
        const size_t ulBefore = m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).size();
        const Answer st = pCli->Login("DESCRIBE", stCase.pszUrl, stCase.pszAgent);
        ASSERT_EQ(200, st.s32Status) << st.strHead;
        EXPECT_NE(std::string::npos,
                  st.strBody.find("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=x-onvif-track:video\r\n"
                                  "a=fmtp:96 packetization-mode=1;profile-level-id=4D0028;"))
            << st.strBody;
        EXPECT_NE(std::string::npos, st.strBody.find("a=control:video"));
        const size_t ulAudio = st.strBody.find("m=audio 0 RTP/AVP 8\r\na=x-onvif-track:audio\r\na=rtpmap:8 ");
        EXPECT_EQ(stCase.bAudio, ulAudio != std::string::npos) << st.strBody;
        EXPECT_EQ(stCase.bAudio, st.strBody.find("m=audio") != std::string::npos);
        const auto vecReq = m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE);
        ASSERT_EQ(ulBefore + 1, vecReq.size());
        const auto &stReq = vecReq.back();
        /* channel 2 of a board with one analog channel is camera 1 */
        EXPECT_EQ(17, stReq.stCode.u8DevType);
        EXPECT_EQ(1, stReq.stCode.u8MappingChlIndex);
        EXPECT_EQ(1, stReq.stCode.u8ResType);
        EXPECT_EQ(2, stReq.stCode.u8ChlID);
        EXPECT_EQ(3u, stReq.u32Kind);
        EXPECT_EQ(stCase.stWindow.u32Begin, stReq.stRange.u32Begin);
        EXPECT_EQ(stCase.stWindow.u32End, stReq.stRange.u32End);
        EXPECT_EQ(stCase.bHost, stReq.bHost);
        EXPECT_EQ(stCase.bHost ? 7u : 0u, stReq.u32Host);
    }
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; })); /* a DESCRIBE leaves none */
    /* channel 1, the analog one */
    ASSERT_EQ(200, pCli->Ask("DESCRIBE", "rtsp://127.0.0.1/c1/replay/").s32Status);
    const auto stLocal = m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).back().stCode;
    EXPECT_EQ(16, stLocal.u8DevType);
    EXPECT_EQ(1, stLocal.u8MappingChlIndex);
    EXPECT_EQ(1, stLocal.u8ChlID);
    EXPECT_EQ(0u, m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).back().stRange.u32Begin);
    EXPECT_EQ(2114352000u, m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).back().stRange.u32End);
    /* "vod" refuses: 500 without Session; a typed address without its
     * relation never reaches "vod" */
    m_pVod->SetStatus(VMP_MSG_VOD_DESCRIBE, 50101);
    const Answer stFail = pCli->Ask("DESCRIBE", kReplay);
    EXPECT_EQ(500, stFail.s32Status);
    EXPECT_TRUE(stFail.Header("Session").empty());
    const size_t ulSent = m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).size();
    EXPECT_EQ(500, pCli->Ask("DESCRIBE", "rtsp://127.0.0.1/c2/b1000/e5000/replay/type12/").s32Status);
    EXPECT_EQ(ulSent, m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).size());
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; }));
}

/* A replay of nothing is a client's wrong address: 404 to a right login,
 * to DESCRIBE and to a SETUP without one (a client with the address from
 * a search or an earlier connection), without an error logged, as live
 * addresses of nothing are. A channel beyond the recorder's never reaches
 * "vod"; a window without a recording is what "vod"'s describe finds
 * (108). Its set-up is of the channel's whole recording, which a channel
 * recording elsewhere has, so the SETUP has the address described first
 * and no set-up is asked for nothing. */
TEST_F(RtspVodEnv, ReplaysOfNothingAreNotFound)
{
    struct {
        const char *pszUrl;
        bool bAsked; /* "vod" is asked: a channel of the recorder's */
        /* what "vod" would answer a set-up: the channel records nothing
         * (50402) or records elsewhere (0) */
        uint16_t u16Setup;
        VMP_TIME_RANGE_S stWindow; /* the window described */
    } const astCases[] = {
        {"rtsp://127.0.0.1/c6/b1000/e5000/replay/", false, 0, {}}, /* one analog and four camera channels */
        {"rtsp://127.0.0.1/c255/b1000/e5000/replay/", false, 0, {}},
        {"rtsp://127.0.0.1/c0/b1000/e5000/replay/", false, 0, {}},
        {"rtsp://127.0.0.1/c2/b1000/e5000/replay/", true, 50402, {1000, 5000}},
        {"rtsp://127.0.0.1/c2/b1000/e5000/replay/", true, 0, {1000, 5000}},
        {"rtsp://127.0.0.1/c3/b1000/replay/", true, 0, {1000, 2114352000}},
        {"rtsp://127.0.0.1/c1/b1000/e5000/replay/type12/or/", true, 0, {1000, 5000}},
        {"rtsp://127.0.0.1/c2/replay/smart/", true, 50402, {0, 2114352000}},
        {"rtsp://127.0.0.1/c2/replay/smart/", true, 0, {0, 2114352000}},
    };
    m_pVod->SetStatus(VMP_MSG_VOD_DESCRIBE, BP_E_NOTFOUND);
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pszUrl) + " set-up " + std::to_string(stCase.u16Setup));
        m_pVod->SetStatus(VMP_MSG_VOD_SETUP, stCase.u16Setup);
        m_pVod->SetStatus(VMP_MSG_VOD_OPEN_NET_BY_INTG, stCase.u16Setup);
        const size_t ulErrors = m_pLog->Errors().size();
        const size_t ulAsked = m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).size();
        const size_t ulSetups = m_pVod->Reqs(VMP_MSG_VOD_SETUP).size() + m_pVod->Reqs(VMP_MSG_VOD_OPEN_NET_BY_INTG).size();
        const std::string strTrack = std::string(stCase.pszUrl) + "video";
        /* a SETUP without a DESCRIBE, then one after the DESCRIBE's 404 */
        auto pCli = Connect();
        Answer st = pCli->Login("SETUP", strTrack, kTcp);
        EXPECT_EQ(404, st.s32Status) << st.strHead;
        EXPECT_TRUE(st.Header("Session").empty()) << st.strHead;
        EXPECT_EQ(std::to_string(pCli->m_u32CSeq), st.Header("CSeq"));
        EXPECT_EQ(ulAsked + (stCase.bAsked ? 1 : 0), m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).size());
        st = pCli->Ask("DESCRIBE", stCase.pszUrl);
        EXPECT_EQ(404, st.s32Status) << st.strHead;
        EXPECT_TRUE(st.Header("Session").empty());
        st = pCli->Ask("SETUP", strTrack, kTcp);
        EXPECT_EQ(404, st.s32Status) << st.strHead;
        EXPECT_TRUE(st.Header("Session").empty()) << st.strHead;
        const std::vector<std::string> vecErrors = m_pLog->Errors();
        EXPECT_EQ(ulErrors, vecErrors.size()) << vecErrors.back();
        const auto vecDescribe = m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE);
        ASSERT_EQ(ulAsked + (stCase.bAsked ? 3 : 0), vecDescribe.size());
        for (size_t i = ulAsked; i < vecDescribe.size(); i++) {
            EXPECT_EQ(stCase.stWindow.u32Begin, vecDescribe[i].stRange.u32Begin);
            EXPECT_EQ(stCase.stWindow.u32End, vecDescribe[i].stRange.u32End);
        }
        /* nothing was set up: the sessions went with their answers */
        EXPECT_EQ(ulSetups, m_pVod->Reqs(VMP_MSG_VOD_SETUP).size() + m_pVod->Reqs(VMP_MSG_VOD_OPEN_NET_BY_INTG).size());
        EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; }));
        EXPECT_TRUE(m_pVod->Reqs(VMP_MSG_VOD_CLOSE).empty());
    }
}

/* A SETUP asks "vod" to describe its address unless the last DESCRIBE on
 * its connection found a recording at that very address (an ordinary
 * client's DESCRIBE then SETUP costs no second describe); another window,
 * another Host, another connection, or a later DESCRIBE there of nothing
 * ask again. */
TEST_F(RtspVodEnv, SetupAsksOnlyWhatNoDescribeOnItsConnectionFound)
{
    const std::string kOther = "rtsp://127.0.0.1/c2/b1000/e6000/replay/";
    const std::string kHost = "User-Agent: backup Host7\r\n";
    struct {
        const char *pszWhat;
        std::string strDescribed; /* DESCRIBE answered 200 first */
        std::string strDescribeAgent;
        std::string strSetup; /* the SETUP's address, its track appended */
        std::string strSetupAgent;
        bool bOwnConnection; /* the DESCRIBE on the SETUP's connection */
        bool bNothingSince;  /* a DESCRIBE there answered 404 since */
        bool bAsked;         /* the SETUP has its address described */
    } const astCases[] = {
        {"the address described", kReplay, "", kReplay, "", true, false, false},
        {"with the Host described", kReplay, kHost, kReplay, kHost, true, false, false},
        {"a smart address described", "rtsp://127.0.0.1/c2/replay/smart/", "", "rtsp://127.0.0.1/c2/replay/smart/",
         "", true, false, false},
        {"another window", kReplay, "", kOther, "", true, false, true},
        {"another Host", kReplay, kHost, kReplay, "", true, false, true},
        {"on another connection", kReplay, "", kReplay, "", false, false, true},
        {"nothing there since", kReplay, "", kReplay, "", true, true, true},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        m_pVod->SetStatus(VMP_MSG_VOD_DESCRIBE, 0);
        auto pDescriber = Connect();
        auto pOther = Connect();
        Client &stSetter = stCase.bOwnConnection ? *pDescriber : *pOther;
        ASSERT_EQ(200, pDescriber->Login("DESCRIBE", stCase.strDescribed, stCase.strDescribeAgent).s32Status);
        if (stCase.bNothingSince) {
            m_pVod->SetStatus(VMP_MSG_VOD_DESCRIBE, BP_E_NOTFOUND);
            ASSERT_EQ(404, pDescriber->Ask("DESCRIBE", stCase.strDescribed, stCase.strDescribeAgent).s32Status);
            m_pVod->SetStatus(VMP_MSG_VOD_DESCRIBE, 0);
        }
        const size_t ulAsked = m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).size();
        const Answer st = stSetter.Login("SETUP", stCase.strSetup + "video", kTcp + stCase.strSetupAgent);
        EXPECT_EQ(200, st.s32Status) << st.strHead;
        EXPECT_EQ(ulAsked + (stCase.bAsked ? 1 : 0), m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).size());
        pDescriber.reset();
        pOther.reset();
        EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; }));
    }
}

/* A set-up "vod" could not make is a fault of ours unless the address
 * names nothing: 500 with the Session (which stays, with nothing to play)
 * and the error logged. A SETUP without an earlier DESCRIBE has its
 * address described before the set-up: a describe that finds a recording
 * or fails otherwise lets the set-up go (which then tells of its own
 * failure), an unanswered one ends the SETUP's wait after 15 s as an
 * unanswered set-up does. After a DESCRIBE the set-up goes at once, and
 * only "vod"'s 50402 (its driver made no task) has the address described
 * then: the recording may have gone since. A further track of a task
 * "vod" made is never taken for nothing. */
TEST_F(RtspVodEnv, FailedSetupIsNotFoundOnlyForAnAddressOfNothing)
{
    struct {
        const char *pszWhat;
        bool bDescribed;      /* the client's DESCRIBE found a recording first */
        uint16_t u16Setup;    /* "vod"'s answer to the set-up */
        uint16_t u16Describe; /* to the describe on the SETUP's behalf (1: none) */
        int s32Status;
        bool bAsked;    /* the SETUP had its address described */
        bool bSetUp;    /* the set-up reached "vod" */
    } const astCases[] = {
        {"a recording there", false, 50402, 0, 500, true, true},
        {"the describe fails and the set-up too", false, 50402, 50101, 500, true, true},
        {"the describe fails, the set-up not", false, 0, 50101, 200, true, true},
        {"the describe unanswered", false, 0, 1, 500, true, false},
        {"bandwidth refused", false, 50712, 0, 500, true, true},
        {"the service ports unreadable", false, 112, 0, 500, true, true},
        {"described, the recording gone since", true, 50402, BP_E_NOTFOUND, 404, true, true},
        {"described, a recording there", true, 50402, 0, 500, true, true},
        {"described, the describe unanswered", true, 50402, 1, 500, true, true},
        {"described, bandwidth refused", true, 50712, 0, 500, false, true},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        m_pVod->SetStatus(VMP_MSG_VOD_SETUP, stCase.u16Setup);
        m_pVod->SetStatus(VMP_MSG_VOD_DESCRIBE, 0);
        auto pCli = Connect();
        if (stCase.bDescribed) {
            ASSERT_EQ(200, pCli->Login("DESCRIBE", kReplay).s32Status);
        } else {
            ASSERT_EQ(200, pCli->Login("OPTIONS", kReplay).s32Status);
        }
        m_pVod->SetStatus(VMP_MSG_VOD_DESCRIBE, stCase.u16Describe);
        const size_t ulErrors = m_pLog->Errors().size();
        const size_t ulDescribed = m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).size();
        const size_t ulSetups = m_pVod->Reqs(VMP_MSG_VOD_SETUP).size();
        pCli->SendRaw(pCli->Request("SETUP", kReplay + "video", kTcp));
        if (stCase.u16Describe == 1) {
            ASSERT_TRUE(m_pVod->WaitCount(VMP_MSG_VOD_DESCRIBE, ulDescribed + 1));
            Advance(15500);
        }
        const Answer st = pCli->Read();
        EXPECT_EQ(stCase.s32Status, st.s32Status) << st.strHead;
        const std::string strSession = st.Header("Session");
        EXPECT_EQ(stCase.s32Status != 404, !strSession.empty()) << st.strHead;
        EXPECT_EQ(ulDescribed + (stCase.bAsked ? 1 : 0), m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).size());
        EXPECT_EQ(ulSetups + (stCase.bSetUp ? 1 : 0), m_pVod->Reqs(VMP_MSG_VOD_SETUP).size());
        /* a fault of ours is logged; a replay of nothing or a set-up made
         * is not */
        const std::vector<std::string> vecErrors = m_pLog->Errors();
        if (stCase.s32Status == 500) {
            EXPECT_LT(ulErrors, vecErrors.size());
        } else {
            EXPECT_EQ(ulErrors, vecErrors.size()) << vecErrors.back();
        }
        if (stCase.s32Status == 404 || stCase.u16Describe == 1) {
            EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; }));
        } else {
            EXPECT_EQ(1u, ONS_RTSP_SessionCount());
            EXPECT_EQ(stCase.s32Status == 200 ? 200 : 455,
                      pCli->Ask("PLAY", kReplay, "Session: " + strSession + "\r\n").s32Status);
        }
        pCli.reset(); /* its session ends with it */
        EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; }));
    }

    /* a second track: the task stands, 50402 is "vod"'s fault */
    m_pVod->SetStatus(VMP_MSG_VOD_SETUP, 0);
    m_pVod->SetStatus(VMP_MSG_VOD_DESCRIBE, 0);
    auto pCli = Connect();
    const std::string strSession = SetupReplay(*pCli);
    m_pVod->SetStatus(VMP_MSG_VOD_SETUP, 50402);
    m_pVod->SetStatus(VMP_MSG_VOD_DESCRIBE, BP_E_NOTFOUND);
    const size_t ulDescribed = m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).size();
    const Answer st = pCli->Ask("SETUP", kReplay + "audio",
                                "Transport: RTP/AVP/TCP;interleaved=2-3\r\nSession: " + strSession + "\r\n");
    EXPECT_EQ(500, st.s32Status) << st.strHead;
    EXPECT_EQ(strSession, st.Header("Session"));
    EXPECT_EQ(ulDescribed, m_pVod->Reqs(VMP_MSG_VOD_DESCRIBE).size());
    EXPECT_EQ(1u, ONS_RTSP_SessionCount());
}

TEST_F(RtspVodEnv, SetupTakesTheCommonOrSmartRoadWithTheAddressesFields)
{
    struct {
        const char *pszUrl; /* the track is appended */
        const char *pszTransport;
        int s32Status;
        uint16_t u16Cmd; /* 0: nothing reaches "vod" */
        bool bMask;
        uint64_t u64Mask;
        uint32_t u32Relation;
        const char *pszAnswer; /* part of the Transport answered */
    } const astCases[] = {
        {"rtsp://127.0.0.1/c2/b1000/e5000/replay/", "RTP/AVP/TCP;unicast;interleaved=0-1", 200, VMP_MSG_VOD_SETUP,
         false, 0, 0, "RTP/AVP/TCP;unicast;interleaved=0-1"},
        {"rtsp://127.0.0.1/c2/b1000/e5000/replay/type12/or/", "RTP/AVP/TCP;unicast;interleaved=0-1", 200,
         VMP_MSG_VOD_SETUP, true, 12, 1, "interleaved=0-1"},
        {"rtsp://127.0.0.1/c2/b1000/e5000/replay/type4294967298/and/", "RTP/AVP/TCP;unicast;interleaved=0-1", 200,
         VMP_MSG_VOD_SETUP, true, 4294967298ull, 0, "interleaved=0-1"},
        {"rtsp://127.0.0.1/c2/replay/smart/", "RTP/AVP/TCP;unicast;interleaved=0-1", 200,
         VMP_MSG_VOD_OPEN_NET_BY_INTG, false, 0, 0, "interleaved=0-1"},
        /* UDP: no destination, the connection's ports as the server's */
        {"rtsp://127.0.0.1/c2/b1000/e5000/replay/", "RTP/AVP;unicast;client_port=5000-5001", 200, VMP_MSG_VOD_SETUP,
         false, 0, 0, "RTP/AVP;unicast;client_port=5000-5001;server_port="},
        {"rtsp://127.0.0.1/c2/b1000/e5000/replay/type12/", "RTP/AVP/TCP;unicast;interleaved=0-1", 500, 0, false, 0, 0,
         nullptr},
        {"rtsp://127.0.0.1/c2/b1000/e5000/replay/", "RTP/AVP;unicast;destination=203.0.113.9;client_port=7000-7001",
         403, 0, false, 0, 0, nullptr},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pszUrl) + " " + stCase.pszTransport);
        const size_t ulCommon = m_pVod->Reqs(VMP_MSG_VOD_SETUP).size();
        const size_t ulSmart = m_pVod->Reqs(VMP_MSG_VOD_OPEN_NET_BY_INTG).size();
        auto pCli = Connect();
        const Answer st = pCli->Login("SETUP", std::string(stCase.pszUrl) + "video",
                                      std::string("Transport: ") + stCase.pszTransport + "\r\n");
        EXPECT_EQ(stCase.s32Status, st.s32Status) << st.strHead;
        EXPECT_EQ(ulCommon + (stCase.u16Cmd == VMP_MSG_VOD_SETUP ? 1 : 0), m_pVod->Reqs(VMP_MSG_VOD_SETUP).size());
        EXPECT_EQ(ulSmart + (stCase.u16Cmd == VMP_MSG_VOD_OPEN_NET_BY_INTG ? 1 : 0),
                  m_pVod->Reqs(VMP_MSG_VOD_OPEN_NET_BY_INTG).size());
        if (stCase.u16Cmd == 0)
            continue;
        const std::string strTransport = st.Header("Transport");
        EXPECT_NE(std::string::npos, strTransport.find(stCase.pszAnswer)) << strTransport;
        const bool bUdp = strTransport.find("TCP") == std::string::npos;
        EXPECT_EQ(std::string::npos, strTransport.find("destination"));
        EXPECT_EQ(bUdp, strTransport.find("server_port=" + std::to_string(m_u16Port) + "-" +
                                          std::to_string(m_u16Port + 1) + ";mode=\"RECORD\"") != std::string::npos)
            << strTransport;
        const auto stReq = m_pVod->Reqs(stCase.u16Cmd).back();
        EXPECT_EQ(2, stReq.stCode.u8ChlID);
        EXPECT_EQ(bUdp ? 0u : 2u, stReq.u32Trans);
        EXPECT_NE(0u, stReq.u32Fd);
        EXPECT_EQ(5, stReq.stAddr.u8Kind);
        if (bUdp) {
            EXPECT_EQ(5000, stReq.stAddr.u16Port);
        }
        const uint8_t au8Loopback[] = {127, 0, 0, 1};
        EXPECT_EQ(0, memcmp(au8Loopback, stReq.stAddr.stAddr.au8Addr, 4));
        if (stCase.u16Cmd == VMP_MSG_VOD_SETUP) {
            EXPECT_EQ(2114352000u, stReq.u32FileEnd);
            EXPECT_EQ(1u, stReq.u32VodType);
            EXPECT_FALSE(stReq.bHandle);
            EXPECT_EQ(stCase.bMask, stReq.bMask);
            EXPECT_EQ(stCase.u64Mask, stReq.u64Mask);
            EXPECT_EQ(stCase.bMask, stReq.bRelation);
            EXPECT_EQ(stCase.u32Relation, stReq.u32Relation);
        } else {
            EXPECT_EQ(2114352000u, stReq.stRange.u32End);
        }
    }
}

TEST_F(RtspVodEnv, PlayWindowsSpeedsAndPauseGoToVodOnOneSession)
{
    auto pCli = Connect();
    const std::string strSession = SetupReplay(*pCli);
    ASSERT_FALSE(strSession.empty());
    /* a second track joins the task "vod" made; then tracks are full */
    const Answer stAudio = pCli->Ask("SETUP", kReplay + "audio", "Transport: RTP/AVP/TCP;interleaved=2-3\r\nSession: " +
                                                                    strSession + "\r\n");
    ASSERT_EQ(200, stAudio.s32Status) << stAudio.strHead;
    EXPECT_NE(std::string::npos, stAudio.Header("Transport").find("interleaved=2-3"));
    const auto vecSetup = m_pVod->Reqs(VMP_MSG_VOD_SETUP);
    ASSERT_EQ(2u, vecSetup.size());
    EXPECT_TRUE(vecSetup[1].bHandle);
    EXPECT_EQ(300u, vecSetup[1].u32Handle);
    EXPECT_EQ(2u, vecSetup[1].u32VodType);
    EXPECT_EQ(455, pCli->Ask("SETUP", kReplay + "video", kTcp + "Session: " + strSession + "\r\n").s32Status);
    /* another recording on this session */
    EXPECT_EQ(455, pCli->Ask("SETUP", "rtsp://127.0.0.1/c3/b1000/e5000/replay/audio",
                             kTcp + "Session: " + strSession + "\r\n")
                       .s32Status);

    struct {
        const char *pszMethod;
        const char *pszHeaders;
        int s32Status;
        uint32_t u32Start;
        uint32_t u32Cmd;
        bool bEnd;
        uint32_t u32End;
        bool bDate;
    } const astCases[] = {
        /* the task is set up on the channel's whole recording: a first PLAY
         * without a Range plays the address's window */
        {"PLAY", "", 200, 1000, 9, true, 5000, false},
        {"PLAY", "Range: npt=30-\r\n", 200, 1030, 9, true, 5000, false},
        {"PLAY", "Range: npt=30-60\r\n", 200, 1030, 9, true, 1060, false},
        {"PLAY", "Range: npt=30-9000\r\n", 200, 1030, 9, true, 5000, false},
        /* beyond the recording the address names: the client's range */
        {"PLAY", "Range: npt=6000-\r\n", 457, 0, 0, false, 0, false},
        {"PLAY", "Range: npt=30-\r\nScale: 2\r\n", 200, 1030, 22, true, 5000, false},
        {"PLAY", "Range: npt=30-\r\nScale: -1\r\n", 200, 1030, 4, true, 5000, false},
        {"PLAY", "Range: npt=30-\r\nRate-Control: no\r\n", 200, 1030, 24, true, 5000, false},
        {"PLAY", "Range: clock=20250101T000000Z-\r\n", 200, 1735689600, 9, false, 0, false},
        {"PLAY", "Range: clock=20250101T000000Z-20250101T000100Z\r\n", 200, 1735689600, 9, true, 1735689660, false},
        /* a client's clock counted from 1900 opens at the earliest time: "vod" starts at its window's start */
        {"PLAY", "Range: clock=19000101T000000Z-\r\nScale: 2\r\nRate-Control: yes\r\n", 200, 0xFFFFFFFF, 22, false, 0,
         false},
        /* the PAUSE's own answer has no Date; every later one has. A
         * request without Range stays where the task stands (a PLAY after
         * a PAUSE resumes there), the end in force kept */
        {"PAUSE", "", 200, 0xFFFFFFFF, 100, false, 0, false},
        {"PLAY", "", 200, 0xFFFFFFFF, 9, false, 0, true},
        {"PLAY", "Range: npt=40-\r\n", 200, 1040, 9, true, 5000, true},
        {"PAUSE", "", 200, 0xFFFFFFFF, 100, false, 0, true},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pszMethod) + " " + stCase.pszHeaders);
        const size_t ulBefore = m_pVod->Reqs(VMP_MSG_VOD_PLAY).size();
        const size_t ulErrors = m_pLog->Errors().size();
        const Answer st = pCli->Ask(stCase.pszMethod, kReplay, std::string(stCase.pszHeaders) + "Session: " + strSession + "\r\n");
        EXPECT_EQ(stCase.s32Status, st.s32Status) << st.strHead;
        if (stCase.s32Status != 200) {
            /* a client's range, not a fault to log (the gate of the task
             * a stand-in "vod" never made, opened after an earlier
             * answer, is no line of this one) */
            const std::vector<std::string> vecErrors = m_pLog->Errors();
            for (size_t i = ulErrors; i < vecErrors.size(); i++)
                EXPECT_NE(std::string::npos, vecErrors[i].find("gate of vod task")) << vecErrors[i];
        }
        EXPECT_EQ(strSession, st.Header("Session"));
        EXPECT_EQ(stCase.bDate, !st.Header("Date").empty()) << st.strHead;
        if (stCase.bDate) {
            /* the current time, not the first second of 1970 */
            EXPECT_EQ(std::string::npos, st.Header("Date").find("1970"));
        }
        if (stCase.s32Status == 200) {
            EXPECT_TRUE(m_pVod->WaitCount(VMP_MSG_VOD_PLAY, ulBefore + 1));
        }
        const auto vecPlay = m_pVod->Reqs(VMP_MSG_VOD_PLAY);
        if (stCase.s32Status != 200) {
            EXPECT_EQ(ulBefore, vecPlay.size());
            continue;
        }
        ASSERT_EQ(ulBefore + 1, vecPlay.size());
        const auto &stReq = vecPlay.back();
        EXPECT_EQ(300u, stReq.u32Handle);
        EXPECT_EQ(stCase.u32Start, stReq.stPlay.u32Time);
        EXPECT_EQ(stCase.u32Cmd, stReq.stPlay.u32PlayCmd);
        EXPECT_EQ(pCli->m_u32CSeq, stReq.u32PlayRef);
        EXPECT_EQ(stCase.bEnd, stReq.bPlayEnd);
        EXPECT_EQ(stCase.u32End, stReq.u32PlayEnd);
    }
    /* TEARDOWN closes the task */
    EXPECT_EQ(200, pCli->Ask("TEARDOWN", kReplay, "Session: " + strSession + "\r\n").s32Status);
    ASSERT_TRUE(m_pVod->WaitCount(VMP_MSG_VOD_CLOSE, 1));
    EXPECT_EQ(300u, m_pVod->Reqs(VMP_MSG_VOD_CLOSE)[0].u32Handle);
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 0; }));
}

TEST_F(RtspVodEnv, SmartPlaybackTakesOnlyItsStartAndClockRanges)
{
    const std::string strSmart = "rtsp://127.0.0.1/c2/replay/smart/";
    auto pCli = Connect();
    /* an address without begin and end is whole, no error to log */
    const size_t ulErrors = m_pLog->Errors().size();
    const std::string strSession = SetupReplay(*pCli, strSmart);
    ASSERT_FALSE(strSession.empty());
    EXPECT_EQ(0u, m_pLog->Errors().size() - ulErrors) << m_pLog->Errors().back();
    struct {
        const char *pszRange;
        int s32Status;
        uint32_t u32Start;
    } const astCases[] = {
        {"npt=0-", 200, 0},
        {"npt=5-", 457, 0},
        {"clock=20250101T000000Z-", 200, 1735689600},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszRange);
        const size_t ulBefore = m_pVod->Reqs(VMP_MSG_VOD_PLAY).size();
        EXPECT_EQ(stCase.s32Status, pCli->Ask("PLAY", strSmart, std::string("Range: ") + stCase.pszRange +
                                                                   "\r\nSession: " + strSession + "\r\n")
                                        .s32Status);
        if (stCase.s32Status == 200) {
            EXPECT_TRUE(m_pVod->WaitCount(VMP_MSG_VOD_PLAY, ulBefore + 1));
        }
        const auto vecPlay = m_pVod->Reqs(VMP_MSG_VOD_PLAY);
        ASSERT_EQ(ulBefore + (stCase.s32Status == 200 ? 1 : 0), vecPlay.size());
        if (stCase.s32Status == 200) {
            EXPECT_EQ(400u, vecPlay.back().u32Handle);
            EXPECT_EQ(stCase.u32Start, vecPlay.back().stPlay.u32Time);
        }
    }
}

TEST_F(RtspVodEnv, PlaybackOutlivesItsChannelGoingOfflineAndIsListedInItsDump)
{
    auto pCli = Connect();
    const std::string strSession = SetupReplay(*pCli);
    ASSERT_EQ(200, pCli->Ask("PLAY", kReplay, "Session: " + strSession + "\r\n").s32Status);
    auto pLive = Connect();
    SetupVideo(*pLive);
    EXPECT_EQ(2u, ONS_RTSP_SessionCount());
    const std::string strDump = ONS_RTSP_DumpVod(0);
    EXPECT_NE(std::string::npos, strDump.find("rtsp-vod-count:1")) << strDump;
    EXPECT_NE(std::string::npos, strDump.find("u8ChlIndex:         2\r\n")) << strDump;
    EXPECT_NE(std::string::npos, strDump.find("u32Begin:           1000\r\n"));
    EXPECT_NE(std::string::npos, strDump.find("u32End:             5000\r\n"));
    EXPECT_NE(std::string::npos, strDump.find("u32VodTaskNo:       300\r\n"));
    EXPECT_NE(std::string::npos, strDump.find("total:1"));
    EXPECT_NE(std::string::npos, ONS_RTSP_DumpVod(3).find("total:0"));
    EXPECT_NE(std::string::npos, ONS_RTSP_DumpLive(0).find("total:1"));

    /* channel 2 goes offline: the live session ends, the playback plays on */
    const VMP_RES_CODE_S stCode{17, 0, 1, 0, 1, 0, 0, 2};
    BP_EVENT_S stEv = {.u32Major = 1, .u32Minor = 128, .u32DataLen = sizeof(stCode),
                       .pData = const_cast<VMP_RES_CODE_S *>(&stCode)};
    ASSERT_EQ(0u, BP_SendEvent(m_pstOns->hModHandle, &stEv));
    EXPECT_TRUE(m_pMedia->WaitCount(VMP_MSG_MEDIA_STOP, 1));
    EXPECT_TRUE(WaitUntil([] { return ONS_RTSP_SessionCount() == 1; }));
    EXPECT_EQ(200, pCli->Ask("PLAY", kReplay, "Range: npt=10-\r\nSession: " + strSession + "\r\n").s32Status);
    EXPECT_TRUE(m_pVod->Reqs(VMP_MSG_VOD_CLOSE).empty());
}

TEST_F(RtspVodEnv, VodFailuresAndDeadlines)
{
    /* "vod" out of capacity on set-up: 503 with the Session */
    m_pVod->SetStatus(VMP_MSG_VOD_SETUP, 50404);
    auto pCli = Connect();
    Answer st = pCli->Login("SETUP", kReplay + "video", kTcp);
    EXPECT_EQ(503, st.s32Status);
    EXPECT_FALSE(st.Header("Session").empty());
    /* no task, so nothing to play and nothing to close */
    EXPECT_EQ(455, pCli->Ask("PLAY", kReplay, "Session: " + st.Header("Session") + "\r\n").s32Status);

    /* set-up unanswered: 500 after 15 s; no task was made, no 205 */
    m_pVod->SetStatus(VMP_MSG_VOD_SETUP, 1);
    pCli->SendRaw(pCli->Request("SETUP", kReplay + "video", kTcp));
    ASSERT_TRUE(m_pVod->WaitCount(VMP_MSG_VOD_SETUP, 2));
    Advance(15500);
    st = pCli->Read();
    EXPECT_EQ(500, st.s32Status);
    EXPECT_FALSE(st.Header("Session").empty());

    /* set up, no PLAY: closed towards "vod" after 30 s */
    m_pVod->SetStatus(VMP_MSG_VOD_SETUP, 0);
    SetupReplay(*pCli);
    Advance(29000);
    EXPECT_TRUE(m_pVod->Reqs(VMP_MSG_VOD_CLOSE).empty());
    Advance(1500);
    ASSERT_TRUE(m_pVod->WaitCount(VMP_MSG_VOD_CLOSE, 1));
    EXPECT_EQ(300u, m_pVod->Reqs(VMP_MSG_VOD_CLOSE)[0].u32Handle);

    /* the connection ends: its played session is closed too */
    const std::string strSession = SetupReplay(*pCli);
    ASSERT_EQ(200, pCli->Ask("PLAY", kReplay, "Session: " + strSession + "\r\n").s32Status);
    pCli.reset();
    EXPECT_TRUE(m_pVod->WaitCount(VMP_MSG_VOD_CLOSE, 2));
}

} // namespace
