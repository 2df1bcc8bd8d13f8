/*
 * Picture settings through conf: the timed-snapshot schedule refused past
 * the board's snapshot channels (735), the redundancy switch told to
 * "snap" only when it changes, upload schedules (737, 738) and snapshot
 * parameters (1800, 1801) copied to the named channels.
 */
#include "src/plan/plan.h"
#include "src/rm/rm_internal.h"
#include "src/snap/snap.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/conf/conf_env.h"

namespace {

const VMP_RES_CODE_S kChl1{16, 0, 1, 0, 1, 0, 0, 1};
const VMP_RES_CODE_S kChl2{16, 0, 2, 0, 1, 0, 0, 2};
// A camera channel, the first of its device; the last member goes on from the two local channels
// and is 3.
const VMP_RES_CODE_S kIpc1{17, 0, 1, 0, 1, 0, 0, 3};

class ConfSnapCfg : public ConfEnv {
protected:
    void SetUp() override
    {
        ConfEnv::SetUp();
        m_pSnap = &AddModule("snap", FakeModule::Mode::Answer);
    }
    // Sends one 735 request and returns its status. The first entry of vecT is the channel, the
    // rest are copy-to channels. The redundancy value is a pointer so that null can mean "leave
    // the IE out", which is not the same as sending 0.
    uint32_t Grab(const std::vector<VMP_RES_CODE_S> &vecT, uint32_t u32Enable, bool bPlan, const uint8_t *pu8Redun)
    {
        VmpRequest stReq = Req(VMP_MSG_PIC_GRAB_PLAN_CFG).Ie(VMP_IE_RES_CODE, vecT[0]).Ie(VMP_IE_ENABLED,
                                                                                           VMP_U32_S{u32Enable});
        if (pu8Redun != nullptr)
            stReq.Ie(VMP_IE_REDUNDANCY_STOR, VMP_REDUNDANCY_STOR_S{*pu8Redun, {}});
        for (size_t i = 1; i < vecT.size(); i++)
            stReq.Ie(VMP_IE_COPY_TO_CHL, vecT[i]);
        if (bPlan) {
            VMP_PLAN_S stPlan{};
            stPlan.au32Section[0][0] = PLAN_Section(0, 1440, 1);
            stReq.Ie(VMP_IE_PLAN, stPlan);
        }
        return Status(stReq);
    }
    /* A request addressed to conf by another module (the gateway routes
     * 1800 and 1801 to "snap"): the answer. */
    VmpFrame Ask(const VmpRequest &stReq)
    {
        const size_t ulBefore = m_pWatch->Count();
        SendAs(*m_pWatch, stReq);
        EXPECT_TRUE(m_pWatch->WaitCount(ulBefore + 1));
        VmpFrame st;
        const std::vector<uint8_t> vec = m_pWatch->Bytes(ulBefore);
        EXPECT_TRUE(VmpParseFrame(vec.data(), vec.size(), &st));
        return st;
    }
    FakeModule *m_pSnap = nullptr;
};

TEST_F(ConfSnapCfg, GrabScheduleWithinTheBoardsSnapshotChannels)
{
    SYS_BoardSet("snap_channels", "2");
    SYS_BoardSet("support_snap", "1");
    const uint8_t u8On = 1, u8Off = 0;
    struct CASE_S {
        const char *pszName;
        std::vector<VMP_RES_CODE_S> vecT;
        uint32_t u32Enable;
        bool bPlan;
        const uint8_t *pu8Redun;
        uint32_t u32Status;
        size_t ulToSnap;
        uint32_t u32Ipc1Enabled; /* camera 1's schedule flag afterwards */
    };
    // The rows build on each other. The first switches on two channels of two. In the second,
    // channel 1 is on already and adds nothing, but camera 1 would make three, so the request is
    // refused. The fourth sends redundancy 1 to a fake "snap" that only answers, so 0 still counts
    // as the stored value in the fifth and nothing is sent. The last sends the same 0, but a
    // copy-to channel is enough for "snap" to be told.
    const CASE_S astCases[] = {
        {"two channels fill the board", {kChl1, kChl2}, 1, true, nullptr, 0, 0, 0},
        {"one already on, one more: past the board", {kChl1, kIpc1}, 1, true, nullptr, 51320, 0, 0},
        {"switching off never exceeds", {kIpc1}, 0, true, nullptr, 0, 0, 0},
        {"redundancy only, changed", {kChl1}, 1, false, &u8On, 0, 1, 0},
        {"redundancy only, as stored, no copy-to", {kChl1}, 1, false, &u8Off, 0, 0, 0},
        {"redundancy as stored with a copy-to channel", {kChl1, kChl2}, 1, false, &u8Off, 0, 1, 0},
    };
    for (const CASE_S &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const size_t ulSnap = m_pSnap->Count();
        EXPECT_EQ(Grab(c.vecT, c.u32Enable, c.bPlan, c.pu8Redun), c.u32Status);
        EXPECT_EQ(m_pSnap->Count() - ulSnap, c.ulToSnap);
        CFG_PLAN_S stPlan{};
        // Read after each row, the refused one included: the camera's schedule must not have been
        // switched on by a request that was turned down.
        ASSERT_EQ(0u, plan_QueryPlanNode(&kIpc1, PLAN_TYPE_SNAP, &stPlan));
        EXPECT_EQ(stPlan.u32Enable, c.u32Ipc1Enabled);
    }
    // Channel 2 was switched on by the first row, and the last row, which names it again without a
    // schedule, must leave it on.
    EXPECT_EQ(SNAP_GetChlPlanStatusByCfg(&kChl2), 1u);

    /* The query answers schedule, flag and the stored redundancy. */
    const VmpFrame stRsp = Call(VmpRequest(VMP_MSG_PIC_GRAB_PLAN_QRY, m_stClient.NextSeq()).Ie(VMP_IE_RES_CODE, kChl2));
    ASSERT_EQ(stRsp.stHead.u16Status, 0u);
    VMP_U32_S stEnabled{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_ENABLED, &stEnabled));
    EXPECT_EQ(stEnabled.u32Value, 1u);
    VMP_PLAN_S stPlan{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_PLAN, &stPlan));
    EXPECT_EQ(stPlan.au32Section[0][0], PLAN_Section(0, 1440, 1));
    EXPECT_NE(stRsp.FindIe(VMP_IE_REDUNDANCY_STOR), nullptr);
}

TEST_F(ConfSnapCfg, UploadScheduleAndSnapshotParametersCopied)
{
    VMP_PIC_UPLOAD_PLAN_S stUpload{};
    // A section away from the first day and the first slot, so a copy that kept only the start of
    // the table would be noticed.
    stUpload.astSection[2][1] = VMP_PIC_UPLOAD_SECTION_S{480, 1020, 1};
    ASSERT_EQ(Status(Req(VMP_MSG_PIC_UPLOAD_PLAN_SET)
                         .Ie(VMP_IE_RES_CODE, kChl1)
                         .Ie(VMP_IE_COPY_TO_CHL, kChl2)
                         .Ie(VMP_IE_COPY_TO_CHL, kIpc1)
                         .Ie(VMP_IE_PIC_UPLOAD_PLAN, stUpload)),
              0u);
    // The source channel is read back as well as both copy-to channels, one of them a camera's.
    for (const VMP_RES_CODE_S &st : {kChl1, kChl2, kIpc1}) {
        const VmpFrame stRsp =
            Call(VmpRequest(VMP_MSG_PIC_UPLOAD_PLAN_QRY, m_stClient.NextSeq()).Ie(VMP_IE_RES_CODE, st));
        ASSERT_EQ(stRsp.stHead.u16Status, 0u);
        VMP_PIC_UPLOAD_PLAN_S stGot{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_PIC_UPLOAD_PLAN, &stGot));
        EXPECT_EQ(memcmp(&stGot, &stUpload, sizeof(stGot)), 0) << int(st.u8ChlID);
    }

    const VMP_SNAP_PARAM_S stP{1, 2, {}, 576, 704, 9};
    // Sends the same entry ulNum times for channel 1 with channel 2 as copy-to channel and returns
    // the status. It goes through Ask() because the gateway would hand this command to "snap".
    auto SetParams = [&](size_t ulNum) {
        VmpRequest stReq = VmpRequest(VMP_MSG_SET_SNAP_PARAMETER, 1800)
                               .UserLog(CONF_LOGIN_INNER)
                               .Ie(VMP_IE_RES_CODE, kChl1)
                               .Ie(VMP_IE_COPY_TO_CHL, kChl2);
        for (size_t i = 0; i < ulNum; i++)
            stReq.Ie(VMP_IE_SNAP_PARAM, stP);
        return Ask(stReq).stHead.u16Status;
    };
    // A channel has two entries, as the query below shows, so three are refused.
    EXPECT_EQ(SetParams(3), 102u);
    ASSERT_EQ(SetParams(1), 0);
    for (const VMP_RES_CODE_S &st : {kChl1, kChl2}) {
        const VmpFrame stRsp =
            Ask(VmpRequest(VMP_MSG_QUERY_SNAP_PARAMETER, 1801).UserLog(CONF_LOGIN_INNER).Ie(VMP_IE_RES_CODE, st));
        ASSERT_EQ(stRsp.stHead.u16Status, 0u);
        // The entry type repeats in the answer, so the frame is walked and the entries are kept in
        // order.
        std::vector<VMP_SNAP_PARAM_S> vec;
        for (const VmpIe &stIe : stRsp.vecIes) {
            if (stIe.u16Type != VMP_IE_SNAP_PARAM)
                continue;
            VMP_SNAP_PARAM_S stE{};
            memcpy(&stE, stIe.vecBody.data(), sizeof(stE));
            vec.push_back(stE);
        }
        // Both entries come back although one was sent. The first has the interval 9 and width 704
        // of stP, and the second is present but zero, on the copy-to channel too.
        ASSERT_EQ(vec.size(), 2u);
        EXPECT_EQ(vec[0].u32Interval, 9u);
        EXPECT_EQ(vec[0].u32Width, 704u);
        EXPECT_EQ(vec[1].u32Interval, 0u) << "an entry not given is zero";
        EXPECT_EQ(vec[1].u32Height, 0u);
    }
}

} // namespace
