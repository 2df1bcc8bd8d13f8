/*
 * A live of a camera channel whose camera is offline. A client's live
 * (100) or multicast live (112) is answered "not ready" (50301) at once,
 * without the bandwidth admission's question to "conf" (which holds no
 * stream settings of a camera never reached), with one DETAIL line and no
 * ERROR: the camera never online, or lost after its stream was READY. The
 * local display (101) still binds to the offline channel's local node, and
 * the channel is served again once its camera is online.
 */
#include "src/frame/user_func.h"
#include "tests/media/media_env.h"

namespace {

class MediaOffline : public MediaEnv {
protected:
    VmpRequest McastReq()
    {
        return Req(VMP_MSG_START_LIVE_MULTICAST).Ie(VMP_IE_RES_CODE, MdCam(1)).Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1});
    }
    void EnableMcast()
    {
        VMP_SERVER_ADDR_S stAddr{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "239.255.7.8", &stAddr.stAddr);
        stAddr.u16Port = 10000;
        ASSERT_EQ(0u, Call(Req(VMP_MSG_SET_MULTICAST_INFO).Ie(VMP_IE_ENABLED, VMP_U32_S{1}).Ie(1, stAddr))
                          .stHead.u16Status);
    }
    /* Camera 1's stream 1 brought in (READY in stage IN). */
    void CameraReady()
    {
        ReportCamera(1, 1);
        Settle();
        Online(1);
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1));
        AnswerSetup(0);
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, 1));
        AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, 0);
        Settle();
    }
    /* The local display's live of camera 1's stream 1 on decoder u32Dec. */
    VmpFrame LocalDisplay(FakeModule &stMmi, uint32_t u32Dec)
    {
        VMP_USER_LOG_INFO_S stUser{};
        snprintf(stUser.szUserName, sizeof(stUser.szUserName), "%s", "admin");
        stUser.u32LoginID = VMP_LOGIN_ID_INNER;
        VmpRequest stReq(VMP_MSG_MEDIA_START_LIVE_FOR_MMI, 1);
        stReq.Ie(VMP_IE_USER_LOG, stUser)
            .Ie(VMP_IE_RES_CODE, MdCam(1))
            .Ie(10, VMP_U32_S{u32Dec})
            .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1});
        return AskAs(stMmi, stReq, m_pstMedia);
    }
    size_t MediaErrors()
    {
        size_t n = 0;
        for (const std::string &str : m_pLog->Errors())
            n += str.find("media") != std::string::npos || str.find("conf") != std::string::npos ? 1 : 0;
        return n;
    }
};

struct OfflineMoment {
    const char *pszName;
    bool bWasReady; /* the camera's stream was READY before it went offline */
};

class MediaOfflineAsk : public MediaOffline, public ::testing::WithParamInterface<OfflineMoment> {};

TEST_P(MediaOfflineAsk, ClientLiveIsNotReadyWithoutErrorOrAdmission)
{
    StartMedia(1, true);
    ASSERT_NO_FATAL_FAILURE(EnableMcast());
    if (GetParam().bWasReady) {
        ASSERT_NO_FATAL_FAILURE(CameraReady());
        Offline(1);
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_RELEASE_FOR_IPC, 1));
        Settle();
    }
    const size_t ulErrors = MediaErrors();
    const int nAsked = m_pConf->nAsked;
    struct Ask {
        const char *pszWhat;
        VmpRequest stReq;
        const char *pszLine;
    } astAsks[] = {
        {"live", LiveReq(MdFreeUdpPort()), "Fail to start live 17.1, Stream  index 1, Errno 50301."},
        {"multicast", McastReq(), "creat multicast IO error"},
    };
    for (Ask &st : astAsks) {
        SCOPED_TRACE(st.pszWhat);
        const size_t ulLines = m_pLog->Count(st.pszLine);
        const VmpFrame stRsp = Call(st.stReq);
        EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type);
        EXPECT_EQ(MD_E_NO_READY_SI, stRsp.stHead.u16Status);
        Settle();
        EXPECT_EQ(ulLines + 1, m_pLog->Count(st.pszLine));
        EXPECT_EQ(ulErrors, MediaErrors()) << testing::PrintToString(m_pLog->Errors());
    }
    EXPECT_EQ(nAsked, m_pConf->nAsked) << "the admission asked conf for an offline camera's settings";
    EXPECT_TRUE(gstMd.lstIo.empty());
}

INSTANTIATE_TEST_SUITE_P(Moments, MediaOfflineAsk,
                         ::testing::Values(OfflineMoment{"NeverOnline", false}, OfflineMoment{"Lost", true}),
                         [](const auto &stInfo) { return std::string(stInfo.param.pszName); });

/* The local display binds to an offline camera's channel (its local node
 * is READY) while a client is told "not ready"; once the camera is online
 * a client is served at once, while the stream is still being set up (the
 * camera side's answers are not given here: the display's I-frame
 * notification shares the stand-in's record of requests). */
TEST_F(MediaOffline, LocalDisplayKeepsBindingAndClientServedOnceOnline)
{
    StartMedia(1, true);
    FakeModule &stMmi = AddModule("mmi", FakeModule::Mode::Answer);
    const VmpFrame stLocal = LocalDisplay(stMmi, 0x04020300);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stLocal.stHead.u8Type) << stLocal.stHead.u16Status;
    EXPECT_EQ(1u, DRV_MediaBindings().size());
    EXPECT_EQ(MD_E_NO_READY_SI, Call(LiveReq(MdFreeUdpPort())).stHead.u16Status);

    ReportCamera(1, 1);
    Settle();
    Online(1);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1));
    /* asked while the stream is on its way in: taken at once */
    const VmpFrame stLive = Call(LiveReq(MdFreeUdpPort()));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stLive.stHead.u8Type) << stLive.stHead.u16Status;
    EXPECT_EQ(1, m_pConf->nAsked.load());
    Settle();
    EXPECT_EQ(2u, gstMd.lstIo.size()) << "the display's and the client's sessions";
    EXPECT_EQ(0u, MediaErrors()) << testing::PrintToString(m_pLog->Errors());
}

} // namespace
