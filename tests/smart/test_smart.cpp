/*
 * Module "smart" in-process behind the real gateway and user module, on a
 * temporary root with the virtual clock. Its camera side is a test
 * "oag_ctrl" that answers success, failure or nothing and pushes the
 * cameras' parameters (10140, 11031-11033); plan and linkage records are
 * read back from the store.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bp/bp_speclog.h"
#include "platform/sys/sys_board.h"
#include "src/conf/conf_main.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/frame/user_func.h"
#include "src/plan/plan.h"
#include "src/smart/smart_common.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/net/admin_login.h"
#include "tests/support/mt_client.h"

namespace {

// Limit in milliseconds for the client's waits for an answer. It is separate from the virtual
// clock, which moves when a test calls Advance, so waiting for an answer does not bring a parked
// set nearer to its time-out.
constexpr uint32_t kMs = 5000;

// Channel numbers count from 1, so the highest one equals the board's channel count. The code
// depends on the board set up at the time, which is why tests call this after Start.
VMP_RES_CODE_S Chl(uint32_t n)
{
    VMP_RES_CODE_S st{};
    CORE_GetChlResCode(n, &st);
    return st;
}

// Point i is (seed + i, seed + 100 + i), so Area(10, 4) holds (10,110), (11,111), (12,112) and
// (13,113). Different seeds give areas a test can tell apart. The filled points stop at
// VMP_SMART_POINT_MAX, while u32PointNum keeps the number asked for.
VMP_SMART_DETECT_AREA_S Area(uint32_t u32Seed, uint32_t u32Points)
{
    VMP_SMART_DETECT_AREA_S st{};
    st.u32Enable = 1;
    st.u32PointNum = u32Points;
    for (uint32_t i = 0; i < u32Points && i < VMP_SMART_POINT_MAX; i++)
        st.astPoint[i] = {u32Seed + i, u32Seed + 100 + i};
    return st;
}

// Writes the word as the first section of all eight day rows and leaves the other sections zero. A
// test can therefore check one arbitrary day, such as row 3 or 6, to see that the whole table
// arrived.
VMP_PLAN_S Days(uint32_t u32Word)
{
    VMP_PLAN_S st{};
    for (uint32_t d = 0; d < 8; d++)
        st.au32Section[d][0] = u32Word;
    return st;
}

/* IE 527 entry g of a rule with alarm type, actions and record word. */
VMP_LINKAGE_ACTION_S Link(uint16_t u16Type, uint16_t u16Act, uint32_t u32RecWord)
{
    VMP_LINKAGE_ACTION_S st{};
    st.u16AlarmType = u16Type;
    st.u16LinkAction = u16Act;
    st.u32RecordChl = u32RecWord;
    return st;
}

// Collects the bodies in frame order, so index g of the result is the g-th entry sent. A body
// shorter than T is left out and a longer one is cut to T, which makes the size of the result a
// count of usable entries. The copy avoids reading a T from bytes that may not be aligned for it.
template <class T>
std::vector<T> All(const VmpFrame &st, uint16_t u16Type)
{
    std::vector<T> vec;
    for (const VmpIe &stIe : st.vecIes)
        if (stIe.u16Type == u16Type && stIe.vecBody.size() >= sizeof(T)) {
            T t{};
            memcpy(static_cast<void *>(&t), stIe.vecBody.data(), sizeof(T));
            vec.push_back(t);
        }
    return vec;
}

// Fixture that plays both ends of the module: m_stClient is the user behind the gateway, and
// m_pOag is the camera side that pushes parameters and receives the inner requests. SetUp leaves
// the modules unstarted, so a test picks its board with SetBoard, calls Start, pushes camera
// blocks with the Put helpers and then sends sets or queries.
class SmartEnv : public AdapterEnv {
protected:
    // No module is started here, because the options depend on the board: a test may replace the
    // default board, or register options of its own, before anything runs. A fatal failure in
    // SetUp makes gtest skip the test body.
    void SetUp() override
    {
        ASSERT_EQ(0u, CORE_RegCfgRecords());
        AdapterEnv::SetUp();
        ASSERT_EQ(0u, BP_LOG_SpecLogInit(0));
        SetBoard("9,10,11,12,13", 16);
    }
    // Also called in the middle of LinkageEntriesFollowTheChannelCount, so it has to leave a state
    // from which SetUp can begin again. The order runs from the outside in: client, maintenance
    // commands, parked sets, options, the base environment, and the memory of the two modules
    // last.
    void TearDown() override
    {
        m_stClient.Close();
        BP_MT_ResetAll();
        // Each set waiting for its camera is parked in pstDr until an answer or the keep time
        // takes it out. A count above zero here means that a test left a set unfinished.
        // FailingOptionInitRollsBack destroys the table itself and clears the pointer, which skips
        // this block.
        if (gpstSmartMod != nullptr && gpstSmartMod->pstDr != nullptr) {
            EXPECT_EQ(0u, CORE_DR_GetCount(gpstSmartMod->pstDr)) << "a set is still parked";
            CORE_DR_Destroy(gpstSmartMod->pstDr);
        }
        // A slot whose option the board lacks yields a null pointer, and an option may come
        // without an exit function, hence both checks.
        for (uint32_t i = 0; i < SMART_SLOT_NUM; i++)
            if (const SMART_OPTION_S *pstOpt = SMART_GetOption(i); pstOpt != nullptr && pstOpt->pfnExit != nullptr)
                pstOpt->pfnExit();
        AdapterEnv::TearDown();
        SMART_ResetForTest();
        USER_ResetForTest();
        BP_LOG_SpecLogClose();
        BP_Ability_ResetAll();
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstSmart, __FILE__, __LINE__);
    }

    // Takes effect for the options only through the reload in Start, so call it first. With no
    // analog channels the digital count is the whole channel count, which also decides how many
    // 32-channel words a linkage rule has.
    void SetBoard(const char *pszFeatures, uint32_t u32Digital)
    {
        SYS_BoardSet("features", pszFeatures);
        SYS_BoardSet("analog_channels", "0");
        SYS_BoardSet("digital_channels", std::to_string(u32Digital).c_str());
    }

    /* The options whose abilities the board has, the module, the gateway
     * and an administrator's login. */
    void Start()
    {
        // Options are chosen from the board's abilities, so they are reloaded here to follow the
        // latest SetBoard and not the board of an earlier run.
        SMART_ReloadOptionsForTest();
        // The camera side begins in Answer mode, so a set succeeds at once unless the test
        // switches the mode to Fail or Silent.
        m_pOag = &AddModule("oag_ctrl", FakeModule::Mode::Answer);
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        m_pstSmart = Module_Smart_Create("smart");
        ASSERT_NE(nullptr, m_pstSmart);
        ASSERT_EQ(0u, Module_Reg(m_pstSmart));
        ASSERT_EQ(0u, Module_Start(m_pstSmart));
        // The gateway comes up after both modules are running, and the login after the gateway,
        // since the login is itself a request that passes through it.
        StartGateway();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        m_u32LoginId = TestAdminLogin(&m_stClient, kMs);
        ASSERT_NE(0u, m_u32LoginId);
    }

    // Takes a fresh sequence number for each request. Tests that send without waiting use that
    // number to pick out their own response later, even when responses arrive in another order.
    VmpRequest Req(uint16_t u16Command) { return VmpRequest(u16Command, m_stClient.NextSeq()).UserLog(m_u32LoginId); }
    // Sends one request and waits for its response. 0xFFFF stands for no response at all and
    // leaves *pstRsp untouched, so it shows up as a mismatch against whatever status the test
    // expects.
    uint32_t Status(const VmpRequest &stReq, VmpFrame *pstRsp = nullptr)
    {
        VmpFrame stRsp;
        if (!m_stClient.Call(stReq, &stRsp, kMs))
            return 0xFFFF;
        // Type and status must agree: a response with status 0 is of type 2, one with any other
        // status is of type 3.
        EXPECT_EQ(stRsp.stHead.u8Type, stRsp.stHead.u16Status == 0 ? 2 : 3);
        if (pstRsp != nullptr)
            *pstRsp = stRsp;
        return stRsp.stHead.u16Status;
    }

    /* A push of the camera side, answered by smart: the answer's status. */
    uint32_t Push(const VmpRequest &stReq)
    {
        // The count is taken before sending, so that the wait below ends on the answer to this
        // push and not on a message received earlier.
        const size_t ulBefore = m_pOag->Count();
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pOag->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        // The copy has just overwritten the header made by BP_CreateLengthMsg, so the length is
        // set again: the size of the whole frame less the header.
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        EXPECT_EQ(0u, m_pOag->SendTo(m_pstSmart->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        if (!m_pOag->WaitCount(ulBefore + 1))
            return 0xFFFF;
        // The last message received is taken as the answer. Nothing else may therefore reach the
        // camera side during a push; the command check below catches a message of another kind.
        const BP_MSG_HEAD_S stHead = m_pOag->Head(m_pOag->Count() - 1);
        EXPECT_EQ(stReq.Command(), stHead.u16Command);
        return stHead.u16Status;
    }
    // Fills a complete face block. Full check 1, Area(10, 4) and the default sensitivity 40 are
    // the values FaceSetIsSavedOnlyWhenTheCameraAccepts expects to find again in the inner
    // request, so change both together.
    uint32_t PutFace(const VMP_RES_CODE_S &stCode, uint32_t u32Enable, VMP_FACE_NOMINAL_AREA_S stNominal,
                     uint32_t u32Sens = 40)
    {
        return Push(VmpRequest(VMP_MSG_SMART_PUT_FACEDETECT_INFO_INNER, 1)
                        .Ie(VMP_IE_RES_CODE, stCode)
                        .Ie(VMP_IE_ENABLED, VMP_U32_S{u32Enable})
                        .Ie(VMP_IE_FACE_FULL_CHECK, VMP_U32_S{1})
                        .Ie(VMP_IE_FACE_NOMINAL_AREA, stNominal)
                        .Ie(VMP_IE_SMART_DETECT_AREA, Area(10, 4))
                        .Ie(VMP_IE_MOTION_SENSITIVE, VMP_SENSITIVE_S{u32Sens}));
    }
    // Mind the order of the last arguments: difference first, then threshold. PutAudio(st3, 0, 1,
    // 2, 3) stores type 1, difference 2 and threshold 3.
    uint32_t PutAudio(const VMP_RES_CODE_S &stCode, uint32_t u32Enable, uint8_t u8Type, uint32_t u32Diff,
                      uint32_t u32Thr)
    {
        VMP_ABNOR_AUDIO_PARAM_S stParam{};
        stParam.u8AbnorType = u8Type;
        stParam.u32DiffNum = u32Diff;
        stParam.u32ThresholdValue = u32Thr;
        return Push(VmpRequest(VMP_MSG_PUT_IPC_ABNOR_AUDIO_INNER, 1)
                        .Ie(VMP_IE_RES_CODE, stCode)
                        .Ie(VMP_IE_ENABLED, VMP_U32_S{u32Enable})
                        .Ie(VMP_IE_ABNOR_AUDIO_PARAM, stParam));
    }

    /* The n-th request of that command the camera side got. */
    VmpFrame Sent(uint16_t u16Cmd, size_t n = 0)
    {
        VmpFrame st;
        // n counts from 0, so a Requests() value taken before a set is the index of the request
        // that set will cause. If there is none, the test is marked failed and the caller gets an
        // empty frame.
        const size_t i = m_pOag->IndexOfCmd(u16Cmd, n);
        if (i == SIZE_MAX) {
            ADD_FAILURE() << "no " << u16Cmd;
            return st;
        }
        const std::vector<uint8_t> vec = m_pOag->Bytes(i);
        EXPECT_TRUE(VmpParseFrame(vec.data(), vec.size(), &st));
        return st;
    }
    // Counts type 0 only. Answers to pushes also land in m_pOag, but they carry a response type
    // and are left out.
    size_t Requests(uint16_t u16Cmd)
    {
        size_t n = 0;
        for (size_t i = 0; i < m_pOag->Count(); i++) {
            const BP_MSG_HEAD_S st = m_pOag->Head(i);
            n += st.u16Command == u16Cmd && st.u8Type == 0 ? 1 : 0;
        }
        return n;
    }

    /* Body of a 10139 answer: one IE 5009 per (camera channel, result). */
    static std::vector<uint8_t> Results(const std::vector<std::pair<uint8_t, uint32_t>> &vecResults)
    {
        // Each entry is a 4-byte header, type then body length, followed by the body; the length
        // does not include the header. The channel byte is the camera side's number, so callers
        // pass u8MappingChlIndex and not u8ChlID. Result 0 means applied, any other value refused.
        std::vector<uint8_t> vecBody;
        for (const auto &[u8Chl, u32Result] : vecResults) {
            VMP_CHL_SET_RESULT_S st{};
            st.u8ChlID = u8Chl;
            st.u32Result = u32Result;
            const uint16_t au16Hdr[2] = {VMP_IE_CHL_SET_RESULT, sizeof(st)};
            const auto *pu8H = reinterpret_cast<const uint8_t *>(au16Hdr);
            const auto *pu8B = reinterpret_cast<const uint8_t *>(&st);
            vecBody.insert(vecBody.end(), pu8H, pu8H + sizeof(au16Hdr));
            vecBody.insert(vecBody.end(), pu8B, pu8B + sizeof(st));
        }
        return vecBody;
    }

    // Reads the plan straight from the store, past the module and the gateway, so it shows what
    // was saved and not what a query reports. A failed read marks the test failed but still
    // returns the struct.
    static CFG_PLAN_S Plan(const VMP_RES_CODE_S &stCode, uint32_t u32Type)
    {
        CFG_PLAN_S st{};
        EXPECT_EQ(0u, plan_QueryPlanNode(&stCode, u32Type, &st));
        return st;
    }
    /* Action bits and record words of a stored rule. */
    static std::vector<uint32_t> Rule(const VMP_RES_CODE_S &stCode, uint16_t u16Type)
    {
        // The vector is the action flags, then the record words, then the snapshot words, 1 + 2 *
        // words entries in all. With 16 channels there is one word of each kind, giving {0x08,
        // 0x5, 0}; with 40 channels there are two, giving five entries.
        LINK_RULE_S stRule{};
        EXPECT_EQ(0u, SMART_GetLinkageAction(&stCode, u16Type, &stRule));
        std::vector<uint32_t> vec{stRule.u16ActFlag};
        for (uint32_t i = 0; i < stRule.u32ChlWords; i++)
            vec.push_back(stRule.pu32RecChlMap[i]);
        for (uint32_t i = 0; i < stRule.u32ChlWords; i++)
            vec.push_back(stRule.pu32SnapChlMap[i]);
        // The words are copied out before this call, so the returned vector does not depend on the
        // rule's arrays.
        CORE_LinkageDeInit(&stRule);
        return vec;
    }
    // The audio enable flag has a record of its own beside the audio plan's enable, and an audio
    // set must change both. 0xFFFF marks a failed read, which cannot be confused with 0 or 1.
    static uint32_t AudioFlag(const VMP_RES_CODE_S &stCode)
    {
        CFG_ENABLE_FLAG_S st{};
        st.stResCode = stCode;
        return Cfg_Get(CFG_ABNORMAL_AUDIO_ENABLE_CMD, &st) == 0 ? st.u32Enable : 0xFFFF;
    }

    // Set by Start; the module itself belongs to the environment that AddModule registered it
    // with, so TearDown does not free it here.
    FakeModule *m_pOag = nullptr;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstSmart = nullptr;
    VmpClient m_stClient;
    // Zero means not logged in; Start insists on another value before a test goes on to use Req.
    uint32_t m_u32LoginId = 0;
};

// Must not be all zero, since smart would replace such a rectangle on the put. Four different
// values also make a swapped coordinate visible.
const VMP_FACE_NOMINAL_AREA_S kNominal{100, 200, 300, 400};

/* A face set with only IE 8 sends the stored camera values with the new
 * enable; what is saved when the camera answers depends on its answer. */
TEST_F(SmartEnv, FaceSetIsSavedOnlyWhenTheCameraAccepts)
{
    Start();
    struct Case {
        const char *pszName;
        FakeModule::Mode enMode;
        uint32_t u32Want; /* client's status */
        bool bSaved;
    };
    // The three outcomes of a set: accepted, refused with the camera's own status passed on to the
    // client, and unanswered, which ends in 114 once the keep time is over.
    const Case astCases[] = {
        {"success", FakeModule::Mode::Answer, 0, true},
        {"failure", FakeModule::Mode::Fail, 50500, false},
        {"silence", FakeModule::Mode::Silent, 114, false},
    };
    // Every case takes a channel of its own, so what the accepted case saves cannot be mistaken
    // for a result of the later ones.
    uint32_t u32Chl = 1;
    std::vector<uint32_t> vecSeqs;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const VMP_RES_CODE_S stCode = Chl(u32Chl++);
        ASSERT_EQ(0u, PutFace(stCode, 1, kNominal, 40));
        EXPECT_EQ(1u, Plan(stCode, PLAN_TYPE_FACE_DETECT).u32Enable) << "the plan follows the camera's put";
        // Kept for the cases that must save nothing: there the rule has to equal this one word for
        // word afterwards.
        const std::vector<uint32_t> vecRuleBefore = Rule(stCode, 7);
        m_pOag->SetMode(c.enMode);
        m_pOag->SetFailStatus(50500);
        const size_t ulSent = Requests(VMP_MSG_SMART_SET_FACEDETECT_INFO_INNER);
        // Carries the channel, the new enable, a plan and a linkage rule, but none of the camera
        // values. Those have to come from the block stored by the put above.
        const VmpRequest stReq = Req(VMP_MSG_SMART_SET_FACEDETECT_INFO)
                                     .Ie(VMP_IE_RES_CODE, stCode)
                                     .Ie(VMP_IE_ENABLED, VMP_U32_S{0})
                                     .Ie(VMP_IE_PLAN_TIME, Days(PLAN_Section(0, 600, 0)))
                                     .Ie(VMP_IE_LINKAGE_ACTION, Link(7, 0x08, 0x5));
        ASSERT_TRUE(m_stClient.Send(stReq));
        // The set goes out with Send and not Status, because in the silent case no response comes
        // until the clock is moved. The inner request has to be there before it can be examined or
        // the clock advanced.
        ASSERT_TRUE(WaitUntil([&] { return Requests(VMP_MSG_SMART_SET_FACEDETECT_INFO_INNER) == ulSent + 1; }));

        /* The request carries the stored values and the new enable, under
         * the warrant the answer must bring back. */
        const VmpFrame stInner = Sent(VMP_MSG_SMART_SET_FACEDETECT_INFO_INNER, ulSent);
        VMP_RES_CODE_S stGotCode{};
        VMP_U32_S stEnable{}, stFull{};
        VMP_FACE_NOMINAL_AREA_S stNom{};
        VMP_SMART_DETECT_AREA_S stArea{};
        VMP_SENSITIVE_S stSens{};
        ASSERT_TRUE(stInner.IeAs(VMP_IE_RES_CODE, &stGotCode));
        ASSERT_TRUE(stInner.IeAs(VMP_IE_ENABLED, &stEnable));
        ASSERT_TRUE(stInner.IeAs(VMP_IE_FACE_FULL_CHECK, &stFull));
        ASSERT_TRUE(stInner.IeAs(VMP_IE_FACE_NOMINAL_AREA, &stNom));
        ASSERT_TRUE(stInner.IeAs(VMP_IE_SMART_DETECT_AREA, &stArea));
        ASSERT_TRUE(stInner.IeAs(VMP_IE_MOTION_SENSITIVE, &stSens));
        EXPECT_EQ(0, memcmp(&stCode, &stGotCode, sizeof(stCode)));
        EXPECT_EQ(0u, stEnable.u32Value);
        EXPECT_EQ(1u, stFull.u32Value);
        EXPECT_EQ(0, memcmp(&kNominal, &stNom, sizeof(stNom)));
        const VMP_SMART_DETECT_AREA_S stWantArea = Area(10, 4);
        EXPECT_EQ(0, memcmp(&stWantArea, &stArea, sizeof(stArea)));
        EXPECT_EQ(40u, stSens.u32Sensitive);
        // The top 4 bits of the sequence number hold the module id and the low 28 bits a running
        // number. Module 3 with number 5 would send 0x30000005; the shift by 28 gives back 3 and
        // the mask below gives 5.
        EXPECT_EQ(m_pstSmart->u32ModId, stInner.stHead.u32SeqNum >> 28);
        vecSeqs.push_back(stInner.stHead.u32SeqNum & 0x0FFFFFFFu);

        // The keep time is 15000 ms of virtual time. At 14999 the client must still be waiting;
        // the one further millisecond brings the time-out answer.
        if (c.enMode == FakeModule::Mode::Silent) {
            Advance(14999);
            EXPECT_TRUE(m_stClient.Silent(200)) << "answered before the keep time";
            Advance(1);
        }
        VmpFrame stRsp;
        ASSERT_TRUE(m_stClient.WaitResponse(stReq.Seq(), &stRsp, kMs));
        EXPECT_EQ(c.u32Want, stRsp.stHead.u16Status);
        if (c.enMode == FakeModule::Mode::Silent) {
            /* A late answer finds nothing and is dropped. */
            ASSERT_EQ(0u, m_pOag->AnswerKept(m_pOag->KeptCount() - 1));
            // The late answer is handled by another thread of control, so the log line is the sign
            // that it was processed. Only then does the client's silence prove that no second
            // response was sent.
            ASSERT_TRUE(m_pLog->WaitFor("Failed to CORE_DR_Retrieve"));
            EXPECT_TRUE(m_stClient.Silent(200));
        }

        const CFG_PLAN_S stPlan = Plan(stCode, PLAN_TYPE_FACE_DETECT);
        VmpFrame stQry;
        ASSERT_EQ(0u, Status(Req(VMP_MSG_SMART_QRY_FACEDETECT_INFO).Ie(VMP_IE_RES_CODE, stCode), &stQry));
        VMP_U32_S stQryEnable{};
        ASSERT_TRUE(stQry.IeAs(VMP_IE_ENABLED, &stQryEnable));
        // Three stores are compared: the plan, the linkage rule and the camera block seen through
        // the query. They must all change or all stay. In the unsaved cases enable remains 1 from
        // the put, and the section remains 0 because the put brought no times.
        if (c.bSaved) {
            EXPECT_EQ(0u, stPlan.u32Enable);
            EXPECT_EQ(PLAN_Section(0, 600, 0), stPlan.au32Section[3][0]);
            EXPECT_EQ((std::vector<uint32_t>{0x08, 0x5, 0}), Rule(stCode, 7));
            EXPECT_EQ(0u, stQryEnable.u32Value);
        } else {
            EXPECT_EQ(1u, stPlan.u32Enable);
            EXPECT_EQ(0u, stPlan.au32Section[3][0]);
            EXPECT_EQ(vecRuleBefore, Rule(stCode, 7));
            EXPECT_EQ(1u, stQryEnable.u32Value);
        }
    }
    m_pOag->SetMode(FakeModule::Mode::Answer);
    /* Successive requests are successive numbers of the module. */
    EXPECT_EQ((std::vector<uint32_t>{vecSeqs[0], vecSeqs[0] + 1, vecSeqs[0] + 2}), vecSeqs);
}

/* One set per command can wait for its camera: a second set of the same
 * command is refused, another command is not, and the first completes. */
TEST_F(SmartEnv, SecondSetWhileTheFirstWaitsIsRefused)
{
    Start();
    const VMP_RES_CODE_S stA = Chl(1), stB = Chl(2);
    ASSERT_EQ(0u, PutFace(stA, 1, kNominal));
    ASSERT_EQ(0u, PutFace(stB, 1, kNominal));
    ASSERT_EQ(0u, Push(VmpRequest(VMP_MSG_SMART_PUT_LINEDETECT_INFO_INNER, 1)
                           .Ie(VMP_IE_RES_CODE, stA)
                           .Ie(VMP_IE_ENABLED, VMP_U32_S{1})
                           .Ie(VMP_IE_SMART_DETECT_AREA, Area(1, 2))
                           .Ie(VMP_IE_LINE_AREA_CONF, VMP_LINE_AREA_CONF_S{3, 1, {}})));
    // Silent mode keeps each request in m_pOag, numbered from 0 in order of arrival, until the
    // test answers it by that number.
    m_pOag->SetMode(FakeModule::Mode::Silent);
    const VmpRequest stFirst = Req(VMP_MSG_SMART_SET_FACEDETECT_INFO).Ie(VMP_IE_RES_CODE, stA).Ie(VMP_IE_ENABLED, VMP_U32_S{0});
    ASSERT_TRUE(m_stClient.Send(stFirst));
    ASSERT_TRUE(WaitUntil([&] { return m_pOag->KeptCount() == 1; }));
    // The set names channel 2 while channel 1 is waiting, and is refused all the same: the limit
    // belongs to the command, not to the channel. The count below shows that the refusal came
    // before anything was sent to the camera side.
    EXPECT_EQ(50225u, Status(Req(VMP_MSG_SMART_SET_FACEDETECT_INFO).Ie(VMP_IE_RES_CODE, stB).Ie(VMP_IE_ENABLED, VMP_U32_S{0})));
    EXPECT_EQ(1u, Requests(VMP_MSG_SMART_SET_FACEDETECT_INFO_INNER));
    const VmpRequest stLine = Req(VMP_MSG_SMART_SET_LINEDETECT_INFO).Ie(VMP_IE_RES_CODE, stA).Ie(VMP_IE_ENABLED, VMP_U32_S{0});
    ASSERT_TRUE(m_stClient.Send(stLine));
    ASSERT_TRUE(WaitUntil([&] { return m_pOag->KeptCount() == 2; }));
    /* Answered in the other order: each finds its own client. */
    ASSERT_EQ(0u, m_pOag->AnswerKept(1, 0));
    // Kept request 0 is the face set and 1 the line set. The face set gets a failure, so the two
    // clients must see different statuses; a mix-up of the answers would show.
    ASSERT_EQ(0u, m_pOag->AnswerKept(0, 50501));
    VmpFrame stRsp;
    ASSERT_TRUE(m_stClient.WaitResponse(stLine.Seq(), &stRsp, kMs));
    EXPECT_EQ(0u, stRsp.stHead.u16Status);
    ASSERT_TRUE(m_stClient.WaitResponse(stFirst.Seq(), &stRsp, kMs));
    EXPECT_EQ(50501u, stRsp.stHead.u16Status);
    // The line set was accepted and its enable 0 saved; the face set was refused, so its plan
    // keeps the 1 from the put.
    EXPECT_EQ(0u, Plan(stA, PLAN_TYPE_LINE_DETECT).u32Enable);
    EXPECT_EQ(1u, Plan(stA, PLAN_TYPE_FACE_DETECT).u32Enable);
    /* Now the face command is free again. */
    m_pOag->SetMode(FakeModule::Mode::Answer);
    // The first face set ended in a failure, and that too must free the command. Channel 2 now
    // gets through with the same request that was refused before.
    EXPECT_EQ(0u, Status(Req(VMP_MSG_SMART_SET_FACEDETECT_INFO).Ie(VMP_IE_RES_CODE, stB).Ie(VMP_IE_ENABLED, VMP_U32_S{0})));
}

/* A camera pushing an all-zero nominal face gets the usual one; any other
 * rectangle is kept as pushed. */
TEST_F(SmartEnv, FacePutReplacesAZeroNominalArea)
{
    Start();
    struct Case {
        VMP_FACE_NOMINAL_AREA_S stPut;
        VMP_FACE_NOMINAL_AREA_S stWant;
    };
    // The second row differs from zero in one coordinate only, which is enough to keep the
    // rectangle. As all rows use the same channel, it also shows that the default filled in by the
    // first row does not linger.
    const Case astCases[] = {
        {{0, 0, 0, 0}, {4688, 4445, 5313, 5556}},
        {{0, 0, 0, 1}, {0, 0, 0, 1}},
        {{7, 8, 9, 10}, {7, 8, 9, 10}},
    };
    const VMP_RES_CODE_S stCode = Chl(3);
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.stPut.u32Y2);
        ASSERT_EQ(0u, PutFace(stCode, 0, c.stPut));
        VmpFrame stQry;
        ASSERT_EQ(0u, Status(Req(VMP_MSG_SMART_QRY_FACEDETECT_INFO).Ie(VMP_IE_RES_CODE, stCode), &stQry));
        VMP_FACE_NOMINAL_AREA_S stGot{};
        ASSERT_TRUE(stQry.IeAs(VMP_IE_FACE_NOMINAL_AREA, &stGot));
        EXPECT_EQ(0, memcmp(&c.stWant, &stGot, sizeof(stGot)));
        // These puts carry enable 0, and the plan follows the put in that direction as well.
        EXPECT_EQ(0u, Plan(stCode, PLAN_TYPE_FACE_DETECT).u32Enable);
    }
}

/* The linkage rule travels in one IE 527 per 32 channels: 32 channels
 * one, 40 channels two; entry 1 carries channels 33 to 64. */
TEST_F(SmartEnv, LinkageEntriesFollowTheChannelCount)
{
    struct Case {
        uint32_t u32Chls;
        uint32_t u32Groups;
    };
    // The number of entries is the channel count divided by 32, rounded up: 32 gives 1 and 40
    // gives 2. A board's channel count has to be in place before Start, so each case runs in an
    // environment of its own.
    for (const Case &c : {Case{32, 1}, Case{40, 2}}) {
        SCOPED_TRACE(c.u32Chls);
        SetBoard("9,10,11,12,13", c.u32Chls);
        Start();
        // The highest channel of the board, so the last valid channel number is covered along with
        // the count.
        const VMP_RES_CODE_S stCode = Chl(c.u32Chls);
        ASSERT_EQ(0u, PutFace(stCode, 1, kNominal));
        VmpRequest stSet = Req(VMP_MSG_SMART_SET_FACEDETECT_INFO).Ie(VMP_IE_RES_CODE, stCode);
        /* The entries name another alarm type: the rule is still face's. */
        for (uint32_t g = 0; g < c.u32Groups; g++)
            stSet.Ie(VMP_IE_LINKAGE_ACTION, Link(3, 0x08, 0x100u + g));
        ASSERT_EQ(0u, Status(stSet));
        std::vector<uint32_t> vecWant{0x08};
        for (uint32_t g = 0; g < c.u32Groups; g++)
            vecWant.push_back(0x100u + g);
        // Pads the snapshot words with zeros, as the set carries none. For 40 channels the
        // expected rule is {0x08, 0x100, 0x101, 0, 0}.
        vecWant.resize(1 + 2 * c.u32Groups, 0);
        EXPECT_EQ(vecWant, Rule(stCode, 7));
        // The entries named alarm type 3, yet the rule of type 3 must still be all zero, since the
        // command and not the entry decides which rule is written.
        EXPECT_EQ(std::vector<uint32_t>(1 + 2 * c.u32Groups, 0), Rule(stCode, 3));

        VmpFrame stQry;
        ASSERT_EQ(0u, Status(Req(VMP_MSG_SMART_QRY_FACEDETECT_INFO).Ie(VMP_IE_RES_CODE, stCode), &stQry));
        const auto vecLinks = All<VMP_LINKAGE_ACTION_S>(stQry, VMP_IE_LINKAGE_ACTION);
        ASSERT_EQ(c.u32Groups, vecLinks.size());
        for (uint32_t g = 0; g < c.u32Groups; g++) {
            EXPECT_EQ(7u, vecLinks[g].u16AlarmType);
            EXPECT_EQ(0x08u, vecLinks[g].u16LinkAction);
            EXPECT_EQ(0x100u + g, vecLinks[g].u32RecordChl);
        }
        /* Too few entries for the channel count are refused, nothing sent. */
        if (c.u32Groups > 1) {
            const size_t ulSent = Requests(VMP_MSG_SMART_SET_FACEDETECT_INFO_INNER);
            EXPECT_EQ(102u, Status(Req(VMP_MSG_SMART_SET_FACEDETECT_INFO)
                                       .Ie(VMP_IE_RES_CODE, stCode)
                                       .Ie(VMP_IE_LINKAGE_ACTION, Link(7, 0x01, 0x1))));
            EXPECT_EQ(ulSent, Requests(VMP_MSG_SMART_SET_FACEDETECT_INFO_INNER));
        }
        // Ends this case's environment by hand. SetUp follows even after the last case, because
        // gtest calls TearDown once more when the test body returns.
        TearDown();
        SetUp();
    }
}

/* An audio set saves the recorder's parts for every channel at once and
 * asks the camera side once; the answer updates the camera block of every
 * channel it applied. */
TEST_F(SmartEnv, AudioSetForSeveralChannels)
{
    Start();
    const VMP_RES_CODE_S st3 = Chl(3), st5 = Chl(5);
    ASSERT_EQ(0u, PutAudio(st3, 0, 1, 2, 3));
    ASSERT_EQ(0u, PutAudio(st5, 0, 1, 2, 3));
    struct Case {
        const char *pszName;
        uint32_t u32Result5; /* the camera side's result for channel 5 */
        uint32_t u32Want5;   /* threshold of channel 5 afterwards */
    };
    // The thresholds sent are 70 and then 80. In the second case channel 3 moves to 80 while
    // channel 5, whose result is 9, keeps the 3 from the put.
    const Case astCases[] = {{"both applied", 0, 70}, {"channel 5 refused", 9, 3}};
    uint32_t u32Thr = 60;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        // Brings channel 5 back to threshold 3 after the first case raised it to 70; without this
        // the refused case would have no known old value.
        ASSERT_EQ(0u, PutAudio(st5, 0, 1, 2, 3));
        u32Thr += 10;
        // Holding the answer back leaves a moment in which the recorder's own parts can be checked
        // before the camera side has said anything.
        m_pOag->SetMode(FakeModule::Mode::Silent);
        VMP_ABNOR_AUDIO_PARAM_S stParam{};
        stParam.u8AbnorType = 2;
        stParam.u32DiffNum = 50;
        stParam.u32ThresholdValue = u32Thr;
        // The channel IE names the first target and VMP_IE_COPY_TO_CHL a further one. Both get the
        // same parameters, enable and plan.
        const VmpRequest stReq = Req(VMP_MSG_SET_ABNOR_AUDIO)
                                     .Ie(VMP_IE_RES_CODE, st3)
                                     .Ie(VMP_IE_COPY_TO_CHL, st5)
                                     .Ie(VMP_IE_ENABLED, VMP_U32_S{1})
                                     .Ie(VMP_IE_ABNOR_AUDIO_PARAM, stParam)
                                     .Ie(VMP_IE_PLAN_TIME, Days(PLAN_Section(60, 120, 0)));
        const size_t ulKept = m_pOag->KeptCount();
        ASSERT_TRUE(m_stClient.Send(stReq));
        ASSERT_TRUE(WaitUntil([&] { return m_pOag->KeptCount() == ulKept + 1; }));
        /* Saved before the camera answers. */
        for (const VMP_RES_CODE_S &st : {st3, st5}) {
            // This differs from a face set, which saves nothing until the camera accepts. Here the
            // flag and the plan are stored first, and the checks hold for channel 5 also in the
            // case where the camera side goes on to refuse it.
            EXPECT_EQ(1u, AudioFlag(st));
            EXPECT_EQ(1u, Plan(st, PLAN_TYPE_AUDIO_DETECT).u32Enable);
            EXPECT_EQ(PLAN_Section(60, 120, 0), Plan(st, PLAN_TYPE_AUDIO_DETECT).au32Section[6][0]);
        }
        // Only audio sets reach the camera side in this test, so the number of kept requests so
        // far is also the index of this one.
        const VmpFrame stInner = Sent(VMP_MSG_SET_ABNOR_AUDIO_INNER, ulKept);
        const auto vecCodes = All<VMP_RES_CODE_S>(stInner, VMP_IE_RES_CODE);
        ASSERT_EQ(2u, vecCodes.size());
        EXPECT_EQ(st3.u8ChlID, vecCodes[0].u8ChlID);
        EXPECT_EQ(st5.u8ChlID, vecCodes[1].u8ChlID);
        VMP_ABNOR_AUDIO_PARAM_S stGot{};
        ASSERT_TRUE(stInner.IeAs(VMP_IE_ABNOR_AUDIO_PARAM, &stGot));
        EXPECT_EQ(u32Thr, stGot.u32ThresholdValue);
        // One parameter block serves both channel codes; it is not repeated for each channel.
        EXPECT_EQ(1u, All<VMP_ABNOR_AUDIO_PARAM_S>(stInner, VMP_IE_ABNOR_AUDIO_PARAM).size());

        ASSERT_EQ(0u, m_pOag->AnswerKeptWith(ulKept, Results({{st3.u8MappingChlIndex, 0}, {st5.u8MappingChlIndex, c.u32Result5}})));
        VmpFrame stRsp;
        ASSERT_TRUE(m_stClient.WaitResponse(stReq.Seq(), &stRsp, kMs));
        // The client gets success even when channel 5 was refused. A single channel's refusal
        // shows only in its camera block, which the queries below read.
        EXPECT_EQ(0u, stRsp.stHead.u16Status);
        m_pOag->SetMode(FakeModule::Mode::Answer);

        for (const auto &[stCode, u32Want] : {std::pair{st3, u32Thr}, std::pair{st5, c.u32Want5}}) {
            VmpFrame stQry;
            ASSERT_EQ(0u, Status(Req(VMP_MSG_QRY_ABNOR_AUDIO).Ie(VMP_IE_RES_CODE, stCode), &stQry));
            VMP_ABNOR_AUDIO_PARAM_S stQ{};
            ASSERT_TRUE(stQry.IeAs(VMP_IE_ABNOR_AUDIO_PARAM, &stQ));
            EXPECT_EQ(u32Want, stQ.u32ThresholdValue) << "channel " << unsigned(stCode.u8ChlID);
            VMP_CHL_HEADER_S stHead{};
            ASSERT_TRUE(stQry.IeAs(VMP_IE_CHL_HEADER, &stHead));
            EXPECT_EQ(stCode.u8ChlID, stHead.stResCode.u8ChlID);
            // The set brought no linkage, but the query still reports it: with 16 channels, one
            // record entry and one snapshot entry.
            EXPECT_EQ(1u, All<VMP_LINKAGE_ACTION_S>(stQry, VMP_IE_LINKAGE_ACTION).size());
            EXPECT_EQ(1u, All<VMP_LINKAGE_SNAP_CHL_S>(stQry, VMP_IE_LINKAGE_SNAP_CHL).size());
        }
    }
}

/* The audio linkage must come in exactly one IE 527 per 32 channels; the
 * snapshot channels travel in IE 744. */
TEST_F(SmartEnv, AudioLinkageCountIsChecked)
{
    SetBoard("9,10,11,12,13", 40);
    Start();
    const VMP_RES_CODE_S stCode = Chl(2);
    ASSERT_EQ(0u, PutAudio(stCode, 1, 1, 1, 1));
    struct Case {
        uint32_t u32Entries;
        uint32_t u32Want;
    };
    // The default success answer has no per-channel results and would be refused as unreadable, so
    // the good case is answered by hand.
    m_pOag->SetMode(FakeModule::Mode::Silent);
    // A board of 40 channels needs exactly 2 entries, so 1 and 3 are both refused with 113. The
    // good case stands last: its wait for a kept count of 1 also shows that the first two never
    // reached the camera side.
    for (const Case &c : {Case{1, 113}, Case{3, 113}, Case{2, 0}}) {
        SCOPED_TRACE(c.u32Entries);
        VmpRequest stReq = Req(VMP_MSG_SET_ABNOR_AUDIO).Ie(VMP_IE_RES_CODE, stCode).Ie(VMP_IE_ENABLED, VMP_U32_S{1});
        for (uint32_t g = 0; g < c.u32Entries; g++)
            stReq.Ie(VMP_IE_LINKAGE_ACTION, Link(5, 0x48, 0x10u + g));
        for (uint32_t g = 0; g < c.u32Entries; g++)
            stReq.Ie(VMP_IE_LINKAGE_SNAP_CHL, VMP_LINKAGE_SNAP_CHL_S{0x20u + g});
        ASSERT_TRUE(m_stClient.Send(stReq));
        if (c.u32Want == 0) {
            ASSERT_TRUE(WaitUntil([&] { return m_pOag->KeptCount() == 1; }));
            ASSERT_EQ(0u, m_pOag->AnswerKeptWith(0, Results({{stCode.u8MappingChlIndex, 0}})));
        }
        VmpFrame stRsp;
        ASSERT_TRUE(m_stClient.WaitResponse(stReq.Seq(), &stRsp, kMs));
        EXPECT_EQ(c.u32Want, stRsp.stHead.u16Status);
    }
    m_pOag->SetMode(FakeModule::Mode::Answer);
    /* A success answer without the per-channel results cannot be read. */
    const VmpRequest stBare = Req(VMP_MSG_SET_ABNOR_AUDIO).Ie(VMP_IE_RES_CODE, stCode);
    // The camera side reported success, but with no result for the channel the answer counts as
    // malformed, and the client sees 50101.
    EXPECT_EQ(50101u, Status(stBare));
    /* A refusal is the camera's status, results or not. */
    m_pOag->SetMode(FakeModule::Mode::Fail);
    m_pOag->SetFailStatus(50502);
    EXPECT_EQ(50502u, Status(Req(VMP_MSG_SET_ABNOR_AUDIO).Ie(VMP_IE_RES_CODE, stCode)));
    m_pOag->SetMode(FakeModule::Mode::Answer);
    // Record words 0x10 and 0x11 come from the accepted set, snapshot words 0x20 and 0x21 from its
    // IE 744 entries. The two later sets carried no linkage and therefore left the rule alone.
    EXPECT_EQ((std::vector<uint32_t>{0x48, 0x10, 0x11, 0x20, 0x21}), Rule(stCode, 5));
}

/* Options the board lacks serve nothing; the others are untouched. */
TEST_F(SmartEnv, WithoutAbilityTwelveLineCrossingFindsNoHandler)
{
    SetBoard("9,10,11,13", 16);
    Start();
    // The ability list leaves out 12, so the slot stays empty after the reload in Start.
    EXPECT_EQ(nullptr, SMART_GetOption(SMART_SLOT_LINE));
    struct Case {
        uint16_t u16Cmd;
        bool bServed;
    };
    for (const Case &c : {Case{VMP_MSG_SMART_QRY_LINEDETECT_INFO, false}, Case{VMP_MSG_SMART_SET_LINEDETECT_INFO, false},
                          Case{VMP_MSG_SMART_QRY_INTRUSION_INFO, true}, Case{VMP_MSG_QRY_ABNOR_AUDIO, true}}) {
        SCOPED_TRACE(c.u16Cmd);
        const std::vector<uint8_t> vec = Req(c.u16Cmd).Ie(VMP_IE_RES_CODE, Chl(1)).Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        ASSERT_EQ(0u, BP_CreateLengthMsg(0, static_cast<uint32_t>(vec.size()), &pstMsg));
        memcpy(pstMsg, vec.data(), vec.size());
        // Called directly, past the gateway, so the test sees whether a handler was found: a
        // served command yields a message object, an unserved one null. The test releases the
        // object, and the message separately.
        VMP_MSG_OBJ_S *pstObj = SMART_ProcMsg(m_pstSmart, pstMsg);
        EXPECT_EQ(c.bServed, pstObj != nullptr);
        VMP_DestroyMsg(pstObj);
        BP_FreeMsgData(pstMsg);
        EXPECT_EQ(c.bServed ? 0u : 1u, m_pLog->Count("Failed to recv msg(" + std::to_string(c.u16Cmd) + ")"));
    }
    /* Cameras keep putting what nothing serves: the first line stays the
     * only one until a count line sums up the rest, once per period. */
    const std::vector<uint8_t> vec = Req(VMP_MSG_SMART_QRY_LINEDETECT_INFO).Ie(VMP_IE_RES_CODE, Chl(1)).Bytes();
    BP_MSG_HEAD_S *pstMsg = nullptr;
    ASSERT_EQ(0u, BP_CreateLengthMsg(0, static_cast<uint32_t>(vec.size()), &pstMsg));
    memcpy(pstMsg, vec.data(), vec.size());
    const std::string strCmd = "Failed to recv msg(" + std::to_string(VMP_MSG_SMART_QRY_LINEDETECT_INFO) + ")";
    // The loop above already logged the first line for this command. These 660 calls, 330 on each
    // side of the clock step, stay within the period by one millisecond and must log nothing.
    for (int i = 0; i < 660; i++) {
        EXPECT_EQ(nullptr, SMART_ProcMsg(m_pstSmart, pstMsg));
        if (i == 329)
            Advance(SMART_RECV_FAIL_PERIOD_MS - 1);
    }
    EXPECT_EQ(1u, m_pLog->Count(strCmd));
    Advance(1);
    // The period is now complete, so this call writes the count line. It sums up the 660 silent
    // calls and itself, hence 661.
    EXPECT_EQ(nullptr, SMART_ProcMsg(m_pstSmart, pstMsg));
    EXPECT_EQ(1u, m_pLog->Count(strCmd + " 661 times since the last line"));
    EXPECT_EQ(nullptr, SMART_ProcMsg(m_pstSmart, pstMsg));
    // The text matches both the first line and the count line, which makes 2. The last call adds
    // nothing, as a new period has begun.
    EXPECT_EQ(2u, m_pLog->Count(strCmd));
    // One message served all 662 calls, so SMART_ProcMsg leaves it with its caller, and it is
    // freed once here.
    BP_FreeMsgData(pstMsg);
}

/* Commands the gateway routes here that no option serves (1923 among
 * them, and line crossing on a board without it) are refused at once with
 * the gateway's code for an unserved command: the clock stands still, so
 * an answer can only come from the module, never from the gateway's
 * time-out; each gets one answer, and a served request still gets its own. */
TEST_F(SmartEnv, RoutedCommandsNoOptionServesAreRefusedAtOnce)
{
    SetBoard("9,10,11,13", 16);
    Start();
    const uint16_t au16Unserved[] = {1900, 1901, 1908, 1909, 1923, VMP_MSG_SMART_QRY_LINEDETECT_INFO};
    for (uint16_t u16Cmd : au16Unserved) {
        SCOPED_TRACE(u16Cmd);
        EXPECT_EQ(102u, Status(Req(u16Cmd).Ie(VMP_IE_RES_CODE, Chl(1))));
        EXPECT_EQ(1u, m_pLog->Count("Failed to recv msg(" + std::to_string(u16Cmd) + ")"));
    }
    // 112 and not 102 is the point: the intrusion option exists and answered for itself, where an
    // unserved command gets 102.
    EXPECT_EQ(112u, Status(Req(VMP_MSG_SMART_QRY_INTRUSION_INFO).Ie(VMP_IE_RES_CODE, Chl(1))))
        << "served: the option's own answer (no camera block yet)";
    // Checked after the served request, by which time a second answer to one of the refused
    // commands would have had time to queue up.
    EXPECT_EQ(0u, m_stClient.Backlog()) << "no second answer to any of them";
}

/* Requests that are malformed or aimed at the wrong channel get the
 * option's code and reach no camera. */
TEST_F(SmartEnv, BadRequestsAreRefused)
{
    Start();
    const VMP_RES_CODE_S stCam = Chl(1), stNoBlock = Chl(2);
    VMP_RES_CODE_S stLocal = Chl(1);
    stLocal.u8DevType = CORE_DEV_TYPE_LOCAL;
    // Channel 1 gets a face and an audio block but no intrusion block, and channel 2 gets none.
    // The refusals for a missing block depend on this difference.
    ASSERT_EQ(0u, PutFace(stCam, 1, kNominal));
    ASSERT_EQ(0u, PutAudio(stCam, 1, 1, 1, 1));
    const std::vector<uint8_t> vecShort(3, 0);
    struct Case {
        const char *pszName;
        VmpRequest stReq;
        uint32_t u32Want;
    };
    // The codes sort by cause: 50101 for a channel IE that is missing or too short, 102 for a
    // local or virtual channel, 112 for a face or intrusion block not yet pushed, 50802 for an
    // unknown login. The audio option answers 102 for a missing block as well.
    const Case astCases[] = {
        {"face set without channel", Req(VMP_MSG_SMART_SET_FACEDETECT_INFO).Ie(VMP_IE_ENABLED, VMP_U32_S{1}), 50101},
        {"face set with a short channel IE", Req(VMP_MSG_SMART_SET_FACEDETECT_INFO).Ie(VMP_IE_RES_CODE, vecShort.data(), 3), 50101},
        {"face set of a local channel", Req(VMP_MSG_SMART_SET_FACEDETECT_INFO).Ie(VMP_IE_RES_CODE, stLocal), 102},
        {"face set before the camera pushed", Req(VMP_MSG_SMART_SET_FACEDETECT_INFO).Ie(VMP_IE_RES_CODE, stNoBlock), 112},
        {"intrusion set before the camera pushed", Req(VMP_MSG_SMART_SET_INTRUSION_INFO).Ie(VMP_IE_RES_CODE, stCam), 112},
        {"face query before the camera pushed", Req(VMP_MSG_SMART_QRY_FACEDETECT_INFO).Ie(VMP_IE_RES_CODE, stNoBlock), 112},
        {"face query without channel", Req(VMP_MSG_SMART_QRY_FACEDETECT_INFO), 50101},
        {"face set of another user", VmpRequest(VMP_MSG_SMART_SET_FACEDETECT_INFO, m_stClient.NextSeq())
                                         .UserLog(m_u32LoginId + 7, "nobody")
                                         .Ie(VMP_IE_RES_CODE, stCam), 50802},
        {"audio set of a virtual channel", Req(VMP_MSG_SET_ABNOR_AUDIO).Ie(VMP_IE_RES_CODE, VMP_RES_CODE_S{32, 0, 1, 0, 1, 0, 0, 1}), 102},
        {"audio set of a local channel", Req(VMP_MSG_SET_ABNOR_AUDIO).Ie(VMP_IE_RES_CODE, stLocal).Ie(VMP_IE_ENABLED, VMP_U32_S{1}), 102},
        {"audio set without parameters before the push", Req(VMP_MSG_SET_ABNOR_AUDIO).Ie(VMP_IE_RES_CODE, stNoBlock).Ie(VMP_IE_ENABLED, VMP_U32_S{1}), 102},
        {"audio query of a channel without push", Req(VMP_MSG_QRY_ABNOR_AUDIO).Ie(VMP_IE_RES_CODE, stNoBlock), 102},
        {"audio query of a virtual channel", Req(VMP_MSG_QRY_ABNOR_AUDIO).Ie(VMP_IE_RES_CODE, VMP_RES_CODE_S{32, 0, 1, 0, 1, 0, 0, 1}), 102},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(c.u32Want, Status(c.stReq));
    }
    // The counts cover the whole table: none of the refused requests may have been passed on to
    // the camera side.
    EXPECT_EQ(0u, Requests(VMP_MSG_SMART_SET_FACEDETECT_INFO_INNER));
    EXPECT_EQ(0u, Requests(VMP_MSG_SET_ABNOR_AUDIO_INNER));
    EXPECT_EQ(0u, Requests(VMP_MSG_SMART_SET_INTRUSION_INFO_INNER));

    /* Pushes the codec refuses are answered 50101 and change nothing. */
    EXPECT_EQ(50101u, Push(VmpRequest(VMP_MSG_SMART_PUT_FACEDETECT_INFO_INNER, 1)
                               .Ie(VMP_IE_RES_CODE, stCam)
                               .Ie(VMP_IE_ENABLED, VMP_U32_S{0})));
    EXPECT_EQ(50101u, Push(VmpRequest(VMP_MSG_PUT_IPC_ABNOR_AUDIO_INNER, 1).Ie(VMP_IE_RES_CODE, stCam)));
    VmpFrame stQry;
    ASSERT_EQ(0u, Status(Req(VMP_MSG_SMART_QRY_FACEDETECT_INFO).Ie(VMP_IE_RES_CODE, stCam), &stQry));
    VMP_U32_S stEnable{};
    ASSERT_TRUE(stQry.IeAs(VMP_IE_ENABLED, &stEnable));
    // The refused face push carried enable 0. The 1 from the first put is still there, so an
    // incomplete push is not applied in part.
    EXPECT_EQ(1u, stEnable.u32Value);
}

/* Intrusion areas: a set with n areas replaces the areas and keeps the
 * stored configurations; more than four are cut to four. */
TEST_F(SmartEnv, IntrusionSetReplacesOnlyWhatItCarries)
{
    Start();
    const VMP_RES_CODE_S stCode = Chl(4);
    VmpRequest stPut = VmpRequest(VMP_MSG_SMART_PUT_INTRUSION_INFO_INNER, 1)
                           .Ie(VMP_IE_RES_CODE, stCode)
                           .Ie(VMP_IE_ENABLED, VMP_U32_S{1});
    // Three areas and three configurations are stored first, so that the later sets, with 2 and 6
    // areas, go both below and above that number. Configuration i holds threshold 10 + i.
    for (uint32_t i = 0; i < 3; i++)
        stPut.Ie(VMP_IE_SMART_DETECT_AREA, Area(i * 10, 3));
    for (uint32_t i = 0; i < 3; i++)
        stPut.Ie(VMP_IE_FIELD_AREA_CONF, VMP_FIELD_AREA_CONF_S{i, 10 + i, 20 + i, {}});
    ASSERT_EQ(0u, Push(stPut));
    struct Case {
        uint32_t u32Areas;
        uint32_t u32WantAreas;
    };
    // Both cases work on the same channel one after the other, so the second set replaces the two
    // areas left by the first. The three configurations must survive both.
    for (const Case &c : {Case{2, 2}, Case{6, 4}}) {
        SCOPED_TRACE(c.u32Areas);
        VmpRequest stSet = Req(VMP_MSG_SMART_SET_INTRUSION_INFO).Ie(VMP_IE_RES_CODE, stCode);
        for (uint32_t i = 0; i < c.u32Areas; i++)
            stSet.Ie(VMP_IE_SMART_DETECT_AREA, Area(500 + i, 5));
        const size_t ulSent = Requests(VMP_MSG_SMART_SET_INTRUSION_INFO_INNER);
        ASSERT_EQ(0u, Status(stSet));
        const VmpFrame stInner = Sent(VMP_MSG_SMART_SET_INTRUSION_INFO_INNER, ulSent);
        for (const VmpFrame *pst : {&stInner}) {
            const auto vecAreas = All<VMP_SMART_DETECT_AREA_S>(*pst, VMP_IE_SMART_DETECT_AREA);
            const auto vecConfs = All<VMP_FIELD_AREA_CONF_S>(*pst, VMP_IE_FIELD_AREA_CONF);
            ASSERT_EQ(c.u32WantAreas, vecAreas.size());
            ASSERT_EQ(3u, vecConfs.size());
            // Area 1 of the set is Area(501, 5), so its first point starts at 501. The stored
            // areas began at 0, 10 and 20, so an old area cannot pass for a new one.
            EXPECT_EQ(501u, vecAreas[1].astPoint[0].u32X);
            EXPECT_EQ(5u, vecAreas[1].u32PointNum);
            // Configuration 2 was pushed with 10 + 2 = 12, which shows that the stored one was
            // sent on with the new areas.
            EXPECT_EQ(12u, vecConfs[2].u32Threshold);
        }
        VmpFrame stQry;
        ASSERT_EQ(0u, Status(Req(VMP_MSG_SMART_QRY_INTRUSION_INFO).Ie(VMP_IE_RES_CODE, stCode), &stQry));
        EXPECT_EQ(c.u32WantAreas, All<VMP_SMART_DETECT_AREA_S>(stQry, VMP_IE_SMART_DETECT_AREA).size());
        EXPECT_EQ(3u, All<VMP_FIELD_AREA_CONF_S>(stQry, VMP_IE_FIELD_AREA_CONF).size());
    }
}

/* The maintenance commands print each option's camera blocks; an option
 * the board lacks has no command. */
TEST_F(SmartEnv, MaintenanceCommandsPrintTheCameraBlocks)
{
    SetBoard("9,10,11,13", 16);
    Start();
    // An all-zero nominal area is pushed on purpose: the print must show the default that replaced
    // it, which proves that the command reads the stored block.
    ASSERT_EQ(0u, PutFace(Chl(6), 1, {0, 0, 0, 0}, 77));
    ASSERT_EQ(0u, PutAudio(Chl(9), 1, 2, 33, 44));
    struct Case {
        const char *pszCmd;
        std::vector<std::string> vecWant;
    };
    // The texts include the padding: labels and values fill columns of 12 characters.
    // ThresholdValue has 14, so its number follows with no space. No intrusion block was pushed,
    // so only the border line is expected there.
    const Case astCases[] = {
        {"facedetect", {"ChanId      6", "NominalArea 4688        4445        5313        5556", "SensitVal   77"}},
        {"audiodetect", {"ChanId      9", "TrigType    2", "ThresholdValue44", "DiffNum     33"}},
        {"intrusion", {"/**********************************/"}},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszCmd);
        const std::string strOut = TestRunMt(std::string("run smart ") + c.pszCmd);
        for (const std::string &str : c.vecWant)
            EXPECT_NE(std::string::npos, strOut.find(str)) << strOut;
    }
    EXPECT_EQ(std::string::npos, TestRunMt("run smart linedetect").find("ChanId"));
    BP_MT_StopServer();
}

/* A start whose option fails to initialise undoes the options started
 * before it, in reverse order, and the module does not start. */
TEST_F(SmartEnv, FailingOptionInitRollsBack)
{
    // Static because the exit functions are plain function pointers, made from lambdas that cannot
    // capture a local. It is cleared next so that a repeated run in the same process starts empty.
    static std::vector<int> s_vecExits;
    s_vecExits.clear();
    SMART_ResetForTest();
    SMART_OPTION_S stOk{};
    stOk.pfnInit = [](uint32_t) -> uint32_t { return 0; };
    stOk.pfnExit = [] { s_vecExits.push_back(0); };
    SMART_OPTION_S stOk2 = stOk;
    stOk2.pfnExit = [] { s_vecExits.push_back(4); };
    SMART_OPTION_S stBad{};
    // The option's own code 104 does not reach the caller: Module_Start is expected to return 112.
    stBad.pfnInit = [](uint32_t) -> uint32_t { return 104; };
    stBad.pfnExit = [] { s_vecExits.push_back(7); };
    SMART_RegOption(SMART_SLOT_BASIC, stOk);
    SMART_RegOption(SMART_SLOT_PEOPLECNT, stOk2);
    SMART_RegOption(SMART_SLOT_STOR, stBad);
    m_pstSmart = Module_Smart_Create("smart");
    ASSERT_NE(nullptr, m_pstSmart);
    ASSERT_EQ(0u, Module_Reg(m_pstSmart));
    EXPECT_EQ(112u, Module_Start(m_pstSmart));
    // The option that failed must not be exited, so its 7 is absent; the two started before it are
    // undone last first, 4 and then 0.
    EXPECT_EQ((std::vector<int>{4, 0}), s_vecExits);
    EXPECT_TRUE(m_pLog->Has("Failed to init opt(8)"));
    // The table of parked sets exists even though the module did not start. It is destroyed here
    // and the pointer cleared, so TearDown does not destroy it a second time.
    CORE_DR_Destroy(gpstSmartMod->pstDr);
    gpstSmartMod->pstDr = nullptr;
    SMART_ResetForTest();
}

} // namespace
