/*
 * Commands whose handlers sit in "media", "conf" and "net" reach them from
 * a client of the real binary: answered for a logged-in administrator,
 * refused for a viewer without the configuration right (748, 750) or for a
 * login id that is not logged in (755, 1222).
 */
#include <gtest/gtest.h>

#include <string>

#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/gateway_binary.h"

namespace {

// Drives a running gateway over one client connection and checks how it answers requests made
// under different login ids. Login sends the account and LoginId takes the id from its answer; Ask
// carries every later request. The admin login has to come first, because its id is what creates
// the viewer account that logs in next. A table of user, command and expected result is then run
// row by row over that same connection, so the login id inside each request, not the socket, tells
// the users apart.
class GatewayRoutes : public GatewayBinary {
protected:
    VmpFrame Login(const char *pszUser, const char *pszPwd)
    {
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", pszUser);
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", pszPwd);
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(VmpRequest(VMP_MSG_USER_LOGIN, m_stClient.NextSeq())
                                        .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                        .Ie(VMP_IE_SERVER_ADDR, VMP_SERVER_ADDR_S{})
                                        .Ie(VMP_IE_LOGIN_TYPE, VMP_LOGIN_TYPE_S{}),
                                    &stRsp, kWaitMs));
        return stRsp;
    }
    uint32_t LoginId(const VmpFrame &stRsp)
    {
        // Zeroed first, so an answer without the login entry yields id 0; the check below does not
        // stop the test, and the caller's ASSERT_NE against 0 does.
        VMP_USER_LOG_INFO_S stLog{};
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_USER_LOG, &stLog));
        return stLog.u32LoginID;
    }
    VmpFrame Ask(VmpRequest &stReq)
    {
        VmpFrame stRsp;
        // A failed call is recorded but not fatal: the caller still gets a frame and goes on to
        // compare it.
        EXPECT_TRUE(m_stClient.Call(stReq, &stRsp, kWaitMs));
        return stRsp;
    }

    VmpClient m_stClient;
};

TEST_F(GatewayRoutes, AudioStreamListAndLinkStatusAreAnsweredForALoginAndRefusedWithoutTheRight)
{
    ASSERT_TRUE(m_stClient.Connect(m_u16Port));
    const uint32_t u32Admin = LoginId(Login("admin", "123456"));
    ASSERT_NE(0u, u32Admin);

    /* A viewer: live view of channel 1, no configuration right. */
    VMP_USER_INFO_IE_S stInfo{};
    snprintf(stInfo.szUserName, sizeof(stInfo.szUserName), "%s", "viewer");
    snprintf(stInfo.szPassword, sizeof(stInfo.szPassword), "%s", "viewer-pw");
    VMP_USER_AUTH_S stAuth{};
    stAuth.u8UserType = 1;
    stAuth.u32LiveBits = 1;
    VmpRequest stAdd = VmpRequest(VMP_MSG_ADD_USER, m_stClient.NextSeq())
                           .UserLog(u32Admin)
                           .Ie(VMP_IE_USER_INFO, stInfo)
                           .Ie(VMP_IE_USER_AUTH, stAuth)
                           .Ie(VMP_IE_USER_AUTH_EXT, VMP_USER_AUTH_EXT_S{});
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, Ask(stAdd).stHead.u8Type);
    const uint32_t u32Viewer = LoginId(Login("viewer", "viewer-pw"));
    ASSERT_NE(0u, u32Viewer);

    const VMP_RES_CODE_S stCam{17, 0, 1, 0, 1, 0, 0, 1};
    struct Who {
        const char *pszName;
        uint32_t u32LoginId;
        const char *pszUser;
    };
    const Who stAdmin{"admin", u32Admin, "admin"};
    const Who stViewer{"viewer", u32Viewer, "viewer"};
    // The offset must give an id that neither login holds. The user name stays a real one, so only
    // the id differs from the admin rows.
    const Who stGone{"not logged in", u32Admin + 7, "admin"};
    struct Row {
        const char *pszName;
        Who stWho;
        uint16_t u16Cmd;
        uint16_t u16Status;
        uint16_t u16AnswerIe; /* one expected in the answer, 0 for none */
    };
    // 50803 is expected where the login is valid but lacks the right, 50800 where the id is not
    // logged in. The viewer's 755 succeeds, since that query does not need the configuration
    // right.
    const Row astRows[] = {
        {"748 admin", stAdmin, VMP_MSG_AUDIO_IN_PARAM_SET, 0, 0},
        {"748 viewer", stViewer, VMP_MSG_AUDIO_IN_PARAM_SET, 50803, 0},
        {"750 admin", stAdmin, VMP_MSG_AUDIO_OUT_PARAM_SET, 0, 0},
        {"750 viewer", stViewer, VMP_MSG_AUDIO_OUT_PARAM_SET, 50803, 0},
        {"755 admin", stAdmin, VMP_MSG_QRY_STREAM_VIDEO_INFO_LIST, 0, VMP_IE_CHL_STREAM_VIDEO_INFO},
        {"755 viewer", stViewer, VMP_MSG_QRY_STREAM_VIDEO_INFO_LIST, 0, VMP_IE_CHL_STREAM_VIDEO_INFO},
        {"755 not logged in", stGone, VMP_MSG_QRY_STREAM_VIDEO_INFO_LIST, 50800, 0},
        {"1222 admin", stAdmin, VMP_MSG_QRY_LINK_STATUS, 0, VMP_IE_LINK_STATUS},
        {"1222 not logged in", stGone, VMP_MSG_QRY_LINK_STATUS, 50800, 0},
    };
    for (const Row &r : astRows) {
        // The checks below do not end the loop, so the row's name is attached to each failure to
        // tell which one broke.
        SCOPED_TRACE(r.pszName);
        VmpRequest stReq = VmpRequest(r.u16Cmd, m_stClient.NextSeq()).UserLog(r.stWho.u32LoginId, r.stWho.pszUser);
        // 748 and 1222 match neither branch and go out with the login alone.
        if (r.u16Cmd == VMP_MSG_AUDIO_OUT_PARAM_SET)
            stReq.Ie(VMP_IE_AUDIO_OUT_PARAM, VMP_AUDIO_OUT_PARAM_S{});
        else if (r.u16Cmd == VMP_MSG_QRY_STREAM_VIDEO_INFO_LIST)
            stReq.Ie(VMP_IE_RES_CODE, stCam);
        const VmpFrame stRsp = Ask(stReq);
        EXPECT_EQ(r.u16Status, stRsp.stHead.u16Status);
        EXPECT_EQ(r.u16Status == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type);
        // Counting entries, rather than just finding one, also catches duplicates: 755 names one
        // channel, so two stream entries would fail. Rows with 0 here, such as the refusals, skip
        // the count.
        if (r.u16AnswerIe != 0) {
            size_t ulCount = 0;
            for (const auto &stIe : stRsp.vecIes)
                ulCount += stIe.u16Type == r.u16AnswerIe ? 1 : 0;
            EXPECT_EQ(1u, ulCount) << "one entry per channel asked, one per NIC of the unit";
        }
    }
}

} // namespace
