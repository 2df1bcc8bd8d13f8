/*
 * Record settings (710, 711): the schedule of the channel and its copy-to
 * channels, "anr" told of changed schedules, the alarm times and the
 * redundancy flag handed to "stor" synchronously, whose answer is the
 * client's.
 */
#include "platform/bp/bp_sys.h"
#include "src/plan/plan.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/conf/conf_env.h"

namespace {

// Puts one section in the first slot of all eight rows and leaves the other slots zero, so start
// and end describe the whole table: Table(60, 1200) has PLAN_Section(60, 1200, 1) at [0][0] down
// to [7][0].
VMP_PLAN_S Table(uint32_t u32Start, uint32_t u32End)
{
    VMP_PLAN_S st{};
    for (size_t d = 0; d < 8; d++)
        st.au32Section[d][0] = PLAN_Section(u32Start, u32End, 1);
    return st;
}

class ConfRecord : public ConfEnv {
protected:
    // The base environment has to stand before "anr" is added to it. "anr" answers throughout,
    // while "stor" is the base's fake, whose mode the test switches for each row.
    void SetUp() override
    {
        ConfEnv::SetUp();
        m_pAnr = &AddModule("anr", FakeModule::Mode::Answer);
        SYS_BoardSet("features", "5");
        ASSERT_EQ(0u, BP_Ability_Set(5));
    }
    FakeModule *m_pAnr = nullptr;
};

const VMP_RES_CODE_S kChl1{16, 0, 1, 0, 1, 0, 0, 1};
const VMP_RES_CODE_S kChl2{16, 0, 2, 0, 1, 0, 0, 2};
const VMP_RES_CODE_S kNoNode{16, 0, 9, 0, 1, 0, 0, 9}; /* beyond the board's channels */

TEST_F(ConfRecord, SetReachesScheduleAnrAndStorAsCarried)
{
    struct CASE_S {
        const char *pszName;
        bool bPlan, bTimes, bRedun;
        VMP_RES_CODE_S stCopyTo;
        uint16_t u16StorStatus;
        uint32_t u32Status;
        size_t ulAnr, ulStor; /* messages each module receives */
    };
    // The rows run in order against one store, so each sees what the earlier ones left. In the
    // last row channel 1 keeps its new table and "anr" is told, yet the answer is 112 and "stor"
    // gets nothing although alarm times were sent.
    const CASE_S astCases[] = {
        {"schedule only", true, false, false, kChl2, 0, 0, 1, 0},
        {"nothing", false, false, false, kChl2, 0, 0, 0, 0},
        {"times and redundancy", false, true, true, kChl2, 0, 0, 0, 1},
        {"times, stor refuses", false, true, false, kChl2, 50202, 50202, 0, 1},
        {"copy-to without schedule node", true, true, false, kNoNode, 0, 112, 1, 0},
    };
    uint32_t u32Start = 0;
    for (const CASE_S &c : astCases) {
        SCOPED_TRACE(c.pszName);
        // The fakes' counts keep growing over the rows, so the count before a request gives both
        // the difference to check and the index of the first new message for Bytes().
        const size_t ulAnr = m_pAnr->Count(), ulStor = m_pStor->Count();
        m_pStor->SetMode(c.u16StorStatus == 0 ? FakeModule::Mode::Answer : FakeModule::Mode::Fail);
        m_pStor->SetFailStatus(c.u16StorStatus);
        // A new start for each row, 60, 120 and so on up to 300, keeps a table left by an earlier
        // row from passing for the one just sent.
        u32Start += 60;
        const VMP_PLAN_S stPlan = Table(u32Start, 1200);
        VmpRequest stReq = Req(VMP_MSG_VIDEO_STORE_CFG)
                               .Ie(VMP_IE_RES_CODE, kChl1)
                               .Ie(VMP_IE_ENABLED, VMP_U32_S{1});
        if (c.bRedun)
            stReq.Ie(VMP_IE_REDUNDANCY_STOR, VMP_REDUNDANCY_STOR_S{1, {}});
        stReq.Ie(VMP_IE_COPY_TO_CHL, c.stCopyTo);
        if (c.bPlan)
            stReq.Ie(VMP_IE_PLAN, stPlan);
        if (c.bTimes)
            stReq.Ie(VMP_IE_ALARM_RECORD_TIME, VMP_ALARM_RECORD_TIME_S{10, 30, {}});
        EXPECT_EQ(Status(stReq), c.u32Status);
        EXPECT_EQ(m_pAnr->Count() - ulAnr, c.ulAnr);
        EXPECT_EQ(m_pStor->Count() - ulStor, c.ulStor);
        if (c.ulAnr != 0) {
            VmpFrame st;
            const std::vector<uint8_t> vec = m_pAnr->Bytes(ulAnr);
            ASSERT_TRUE(VmpParseFrame(vec.data(), vec.size(), &st));
            EXPECT_EQ(st.stHead.u16Command, VMP_MSG_QUERY_PLAN_CHANGE_INFO_INNER);
            // The last row expects two codes as well, so the notice names the copy-to channel even
            // when it has no schedule node.
            size_t ulChannels = 0;
            for (const VmpIe &stIe : st.vecIes)
                ulChannels += stIe.u16Type == VMP_IE_RES_CODE ? 1 : 0;
            EXPECT_EQ(ulChannels, 2u) << "the channel and its copy-to channel";
        }
        if (c.ulStor != 0) {
            VmpFrame st;
            const std::vector<uint8_t> vec = m_pStor->Bytes(ulStor);
            ASSERT_TRUE(VmpParseFrame(vec.data(), vec.size(), &st));
            EXPECT_EQ(st.stHead.u16Command, VMP_MSG_RECORD_ADVANCED);
            // A row that expects a message to "stor" must also set bTimes, because the alarm times
            // are required in the frame, also in the row where "stor" refuses.
            VMP_ALARM_RECORD_TIME_S stTimes{};
            ASSERT_TRUE(st.IeAs(VMP_IE_ALARM_RECORD_TIME, &stTimes));
            EXPECT_EQ(stTimes.u16AlmAftTime, 30);
            EXPECT_EQ(st.FindIe(VMP_IE_REDUNDANCY_STOR) != nullptr, c.bRedun);
            EXPECT_NE(st.FindIe(VMP_IE_EXTRA_RES_CODE), nullptr);
        }
        if (c.bPlan) {
            CFG_PLAN_S stGot{};
            ASSERT_EQ(0u, plan_QueryPlanNode(&kChl1, 0, &stGot));
            // Comparing sizeof(stPlan) bytes relies on VMP_PLAN_S being nothing but its section
            // table.
            EXPECT_EQ(memcmp(stGot.au32Section, stPlan.au32Section, sizeof(stPlan)), 0);
            EXPECT_EQ(stGot.u32Enable, 1u);
            // In the refused row channel 2 is not the target and still holds the first row's
            // table, 60 to 1200, which would not match.
            if (c.u32Status == 0) {
                ASSERT_EQ(0u, plan_QueryPlanNode(&kChl2, 0, &stGot));
                EXPECT_EQ(memcmp(stGot.au32Section, stPlan.au32Section, sizeof(stPlan)), 0) << "copy-to channel";
            }
        }
    }

    /* The query answers the schedule, the name and the stored settings. */
    CFG_CHL_NAME_S stName{kChl1, "hall"};
    ASSERT_EQ(0u, Cfg_Set(CFG_CHL_NAME_CMD, &stName));
    // Written straight to the store with 5 and 45, not the 10 and 30 that went to the fake "stor",
    // so the answer below can only match if it comes from the store.
    CFG_STOR_PARAM_S stStor{};
    stStor.stResCode = kChl1;
    stStor.u16AlmBefTime = 5;
    stStor.u16AlmAftTime = 45;
    stStor.u8IsRedundancyStorage = 1;
    ASSERT_EQ(0u, Cfg_Set(CFG_STOR_PARAM_CMD, &stStor));
    const VmpFrame stRsp = Call(Req(VMP_MSG_VIDEO_STORE_QRY).Ie(VMP_IE_RES_CODE, kChl1));
    ASSERT_EQ(stRsp.stHead.u16Status, 0u);
    VMP_CHL_HEADER_S stHeader{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_CHL_HEADER, &stHeader));
    EXPECT_STREQ(stHeader.szName, "hall");
    VMP_U32_S stEnabled{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_ENABLED, &stEnabled));
    EXPECT_EQ(stEnabled.u32Value, 1u);
    VMP_PLAN_S stPlan{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_PLAN, &stPlan));
    // u32Start is 300 here and matches the store only because the last row carries a schedule; a
    // row without one added at the end would break this check.
    EXPECT_EQ(stPlan.au32Section[3][0], PLAN_Section(u32Start, 1200, 1));
    VMP_ALARM_RECORD_TIME_S stTimes{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_ALARM_RECORD_TIME, &stTimes));
    EXPECT_EQ(stTimes.u16AlmBefTime, 5);
    EXPECT_EQ(stTimes.u16AlmAftTime, 45);
    VMP_REDUNDANCY_STOR_S stRedun{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_REDUNDANCY_STOR, &stRedun));
    EXPECT_EQ(stRedun.u8IsRedundancyStorage, 1);
}

} // namespace
