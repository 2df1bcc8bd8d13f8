/*
 * Adds, deletes and camera reports through the gateway and as the camera
 * manager: channel numbers, duplicate checks, the defaults a new channel
 * gets, the undo when the camera side cannot be told, the preview panes,
 * the online/offline events, and the capability answer built from an
 * upload.
 */
#include <map>
#include <string>
#include <utility>

#include "src/conf/conf_preview.h"
#include "src/frame/core_net.h"
#include "src/plan/plan.h"
#include "src/frame/user_func.h"
#include "src/rm/rm_cfg.h"
#include "src/rm/rm_internal.h"
#include "src/sip/ptm.h"
#include "src/sip/sip_cfg_records.h"
#include "src/spnp/spnp.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/rm/rm_env.h"

namespace {

// Number of entries in each pane block that the fixture writes and reads. SetUp and Panes both
// size their vectors with it, so that the reader's buffer matches the block that was stored.
constexpr uint32_t kPanes = 20;

// Builds the resource code of output n. The number goes in twice, as the third and as the last
// value, and the first value is 16, where the camera's alarm input code further down has 17. SetUp
// and Panes must build the code the same way, because it is the key under which an output's panes
// are stored and read.
VMP_RES_CODE_S Vo(uint8_t n)
{
    return VMP_RES_CODE_S{16, 0, n, 0, 0, 0, 0, n};
}

// One requested mapping for an add: the channel index on the camera, counted from 1, and the
// wanted number among the digital channels. That number is not the global one in the answers: {1,
// 3} asks for number 3 and comes back as channel 7.
struct Entry {
    uint16_t u16Idx;
    uint8_t u8Chl;
};

// Fixture for the add, delete and report tests. SetUp prepares the fake modules, the event
// watchers and the empty panes but does not start the resource manager. Each test calls Start
// itself, which leaves room to set board values or add further senders first.
class RmAdd : public RmEnv {
protected:
    void SetUp() override
    {
        RmEnv::SetUp();
        SYS_BoardSet("slots", "1");
        m_pOag = &AddModule("oag_ctrl", FakeModule::Mode::Answer);
        m_pLink = &AddModule("linkage", FakeModule::Mode::Answer);
        /* One watcher per event kind: a watcher keeps only the data. */
        for (const auto &[u32Major, u32Minor] : {std::pair{1u, 64u}, {1u, 128u}, {3u, 512u}}) {
            const std::string strName = "watch" + std::to_string(u32Minor);
            FakeModule &st = AddModule(strName.c_str(), FakeModule::Mode::Answer);
            // Each watcher subscribes to a single major/minor pair and is filed under its minor
            // number, so the count of its events is the count of that kind: 64 for online, 128 for
            // offline, 512 for a changed pane sequence.
            st.TakeEvents(u32Major, u32Minor);
            m_mapWatch[u32Minor] = &st;
        }
        /* Slot 0 with two outputs, every pane empty. */
        CFG_VO_SLOT_S stSlot{};
        stSlot.u32VoNum = 2;
        stSlot.u32Present = 1;
        stSlot.astVo[0].stVoCode = Vo(1);
        stSlot.astVo[1].stVoCode = Vo(2);
        ASSERT_EQ(0u, Cfg_Set(CFG_VO_SLOT_CMD, &stSlot));
        // Output numbers start at 1 while astVo is indexed from 0, so o matches the codes Vo(1)
        // and Vo(2) placed in the slot above. The new vector made on each pass must outlive the
        // Cfg_Set call, since the block holds just a pointer to it.
        for (uint8_t o = 1; o <= 2; o++) {
            std::vector<CONF_PREVIEW_ENTRY_S> vec(kPanes);
            for (uint32_t i = 0; i < kPanes; i++) {
                vec[i].u8WinNo = static_cast<uint8_t>(i + 1);
                // An empty pane is marked in the first byte of its resource code, and Panes tests
                // that same byte. The entries must be marked explicitly here, so that the first
                // channel added finds a free pane at window 1.
                reinterpret_cast<uint8_t *>(&vec[i].stResCode)[0] = CONF_PREVIEW_EMPTY;
            }
            CFG_MMI_PREVIEW_S stBlock{};
            stBlock.stVoCode = Vo(o);
            stBlock.pstEntries = vec.data();
            ASSERT_EQ(0u, Cfg_Set(CFG_MMI_PREVIEW_CMD, &stBlock));
        }
    }
    // Starts the resource manager, with the "stor" module present unless bStor is false. In that
    // case m_pStor stays null, and a test must add the module itself before using the pointer.
    void Start(bool bStor = true)
    {
        if (bStor)
            m_pStor = &AddModule("stor", FakeModule::Mode::Answer);
        StartRm();
    }

    // Builds an add request for one camera address. With no entries the channel map IE (705) is
    // left out, and with bSpecified false so is the IE asking for particular numbers; the resource
    // manager then picks them. A u32Login of 0 means the fixture's own login. The sequence number
    // is taken here, when the request is built, not when it is sent.
    VmpRequest AddReq(const char *pszAddr, uint8_t u8Proto, const std::vector<Entry> &vecEntries,
                      bool bSpecified = false, uint32_t u32Login = 0)
    {
        VmpRequest st = VmpRequest(VMP_MSG_IPC_ADD, m_stClient.NextSeq()).UserLog(u32Login ? u32Login : m_u32LoginId);
        VMP_SERVER_ADDR_S stAddr{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, &stAddr.stAddr);
        stAddr.u16Port = 80;
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", "admin");
        // A recognisable password: the tests look for this exact text in the log, where it must
        // not appear, and in the record after a modify, where it must still be.
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", "cam-secret");
        st.Ie(VMP_IE_SERVER_ADDR, stAddr).Ie(VMP_IE_LOGIN_ACCOUNT, stAcc).Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{u8Proto, 0, 1, 0});
        // Marks the numbers in the map entries as wanted ones. The entry {0, 0} in the first test
        // goes out without this mark and is still refused, because of its camera index.
        if (bSpecified)
            st.Ie(VMP_IE_CHL_SPECIFIED, VMP_CHL_SPECIFIED_S{1});
        for (const Entry &e : vecEntries)
            st.Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{e.u16Idx, e.u8Chl, 0});
        return st;
    }
    std::vector<VMP_RES_CODE_S> Added(const VmpFrame &stRsp) { return RmIesAs<VMP_RES_CODE_S>(stRsp, VMP_IE_RES_CODE); }

    /* Channel numbers shown in an output's panes. */
    std::vector<uint8_t> Panes(uint8_t u8Vo)
    {
        std::vector<CONF_PREVIEW_ENTRY_S> vec(kPanes);
        CFG_MMI_PREVIEW_S stBlock{};
        stBlock.stVoCode = Vo(u8Vo);
        stBlock.pstEntries = vec.data();
        // The output code selects the block and pstEntries receives its panes, so the vector must
        // already have its full size when the call is made.
        EXPECT_EQ(0u, Cfg_Get(CFG_MMI_PREVIEW_CMD, &stBlock));
        std::vector<uint8_t> vecChl;
        // Keeps pane order and drops the empty panes, so a result of {6, 7} gives the order of the
        // channels but not which windows they are in.
        for (const auto &st : vec)
            if (reinterpret_cast<const uint8_t *>(&st.stResCode)[0] != CONF_PREVIEW_EMPTY)
                vecChl.push_back(st.stResCode.u8ChlID);
        return vecChl;
    }
    // Asks the configuration store, not the resource manager's own record that RM_GetIpcInfo
    // returns. Tests use both, because an add, a modify or an undo has to keep the two in step.
    // The argument is the digital number, so 1 stands for global channel 5.
    bool Stored(uint8_t m)
    {
        CFG_IPC_INFO_S st{};
        st.stResCode = RmCam(m);
        return Cfg_Get(CFG_IPC_INFO_CMD, &st) == 0;
    }
    // Sends a status report for camera m in the name of another module and returns the status of
    // the answer, 0 when it was accepted. The state is also added to the sequence number.
    uint16_t Report(FakeModule &stFrom, uint8_t m, uint32_t u32State)
    {
        return SendAs(stFrom, VmpRequest(VMP_MSG_PUT_IPC_STATUS_INNER, 40 + u32State)
                                  .Ie(VMP_IE_RES_CODE, RmCam(m))
                                  .Ie(VMP_IE_CHL_STATUS, VMP_CHL_STATUS_S{u32State}));
    }
    // Running total since the watcher was created. Events may arrive after the answer to the
    // request that caused them, so a rising count is waited for with WaitUntil instead of being
    // read once.
    size_t Events(uint32_t u32Minor) { return m_mapWatch.at(u32Minor)->Events().size(); }

    FakeModule *m_pOag = nullptr;
    FakeModule *m_pLink = nullptr;
    FakeModule *m_pStor = nullptr;
    std::map<uint32_t, FakeModule *> m_mapWatch;
};

TEST_F(RmAdd, ManualAddsTakeNumbersAndRefuseDuplicates)
{
    Start();
    struct Row {
        const char *pszWhat;
        VmpRequest stReq;
        uint8_t u8Type;
        uint16_t u16Status;
        std::vector<uint8_t> vecAdded; /* global channel numbers */
    };
    // The rows form one story and cannot be reordered, as each relies on the channels left by
    // those before it. Digital number n comes back as global channel n + 4. Numbers 1, 3 and 5 go
    // first (5, 7, 9); the GB/T 28181 camera then takes the lowest free number, 2 (channel 6), and
    // its repeat takes 4 (channel 8). The third row succeeds in part: it answers with an error and
    // still lists channel 9.
    const Row astRows[] = {
        {"no IE 705: channel index 1, lowest number", AddReq("10.1.0.1", 1, {}), 2, 0, {5}},
        {"number 3 by request", AddReq("10.1.0.3", 1, {{1, 3}}, true), 2, 0, {7}},
        {"3 taken, 5 free", AddReq("10.1.0.5", 1, {{1, 3}, {2, 5}}, true), 3, RM_E_CHL_EXISTS, {9}},
        {"same ONVIF camera again", AddReq("10.1.0.1", 1, {}), 3, RM_E_CHL_EXISTS, {}},
        {"GB/T 28181 camera", AddReq("10.1.0.9", 3, {}), 2, 0, {6}},
        {"the same GB/T 28181 camera", AddReq("10.1.0.9", 3, {}), 2, 0, {8}},
        {"camera channel index 0", AddReq("10.1.0.10", 1, {{0, 0}}), 3, RM_E_IPC_IDX_ZERO, {}},
        {"number 0 by request", AddReq("10.1.0.11", 1, {{1, 0}}, true), 3, RM_E_CHL_ZERO, {}},
        {"number beyond the digital channels", AddReq("10.1.0.12", 1, {{1, 17}}, true), 3, RM_E_NO_FREE_CHL, {}},
    };
    for (const Row &r : astRows) {
        SCOPED_TRACE(r.pszWhat);
        // The counter of one module serves as the base for all three below. That holds because
        // each successful row sends the add to all of them, which the comparison after the loop
        // checks again for two of them.
        const size_t ulOag = m_pOag->CountCmd(VMP_MSG_IPC_ADD_INNER);
        const VmpFrame stRsp = Call(r.stReq);
        // Type 2 is a success answer and type 3 a refusal. A refusal may still carry resource
        // codes, so the type, the status and the list of added channels are checked separately.
        EXPECT_EQ(r.u8Type, stRsp.stHead.u8Type);
        EXPECT_EQ(r.u16Status, stRsp.stHead.u16Status);
        std::vector<uint8_t> vecGot;
        for (const auto &st : Added(stRsp))
            vecGot.push_back(st.u8ChlID);
        EXPECT_EQ(r.vecAdded, vecGot);
        // Refused rows send nothing to wait for. For the others the notices may trail the answer,
        // so each module is given time to receive one more than before.
        if (!r.vecAdded.empty()) {
            EXPECT_TRUE(m_pOag->WaitCmd(VMP_MSG_IPC_ADD_INNER, ulOag + 1));
            EXPECT_TRUE(m_pStor->WaitCmd(VMP_MSG_IPC_ADD_INNER, ulOag + 1));
            EXPECT_TRUE(m_pLink->WaitCmd(VMP_MSG_IPC_ADD_INNER, ulOag + 1));
        }
    }
    EXPECT_EQ(m_pLink->CountCmd(VMP_MSG_IPC_ADD_INNER), m_pOag->CountCmd(VMP_MSG_IPC_ADD_INNER));
    CFG_IPC_INFO_S stInfo{};
    const VMP_RES_CODE_S stCam1 = RmCam(1);
    ASSERT_EQ(0u, RM_GetIpcInfo(&stCam1, &stInfo));
    // The first row named no camera channel, so index 1 must have been filled in as the default.
    EXPECT_EQ(1u, stInfo.u8IpcIdx);
    EXPECT_EQ(1u, stInfo.u8AuthValid);
    EXPECT_TRUE(Stored(1));
    /* Each new channel took the first empty pane of both outputs. */
    EXPECT_EQ((std::vector<uint8_t>{5, 7, 9, 6, 8}), Panes(1));
    EXPECT_EQ(Panes(1), Panes(2));
    EXPECT_FALSE(m_pLog->Has("cam-secret"));
}

TEST_F(RmAdd, RegionDecidesTheMotionDefaults)
{
    struct Row {
        const char *pszRegion;
        uint32_t u32MotionPlan, u32IpcMotion;
    };
    // Both regions run against the same resource manager, which is started on the first pass after
    // the region is set. The second row changes the region while it is running and expects other
    // defaults, so the region has to take effect at the time of the add.
    for (const Row &r : {Row{"IN", 1, 1}, Row{"DT", 0, 0}}) {
        SCOPED_TRACE(r.pszRegion);
        SYS_BoardSet("mfg.REGION_CODE", r.pszRegion);
        if (m_pstRm == nullptr)
            Start();
        // The lowest free number is given out, so the camera added for "IN" becomes number 1 and
        // the one for "DT" number 2. The two need different addresses, or the second would be
        // refused as a duplicate.
        const uint8_t m = r.pszRegion[0] == 'I' ? 1 : 2;
        ASSERT_EQ(2u, Call(AddReq(r.pszRegion[0] == 'I' ? "10.2.0.1" : "10.2.0.2", 1, {})).stHead.u8Type);
        CFG_PLAN_S stPlan{};
        const VMP_RES_CODE_S stCode = RmCam(m);
        ASSERT_EQ(0u, plan_QueryPlanNode(&stCode, PLAN_TYPE_MOTION, &stPlan));
        EXPECT_EQ(r.u32MotionPlan, stPlan.u32Enable);
        RM_CFG_FLAG_S stFirst{stCode, 0}, stMotion{stCode, 0};
        ASSERT_EQ(0u, Cfg_Get(CFG_CHL_FIRST_ADD_CMD, &stFirst));
        // The first-add mark is expected in both regions; just the two motion settings differ.
        EXPECT_EQ(1u, stFirst.u32Flag);
        const uint32_t u32Ret = Cfg_Get(CFG_IPC_MOTION_CMD, &stMotion);
        // An entry missing from the store counts as switched off, so the "DT" row passes whether
        // the flag was stored as 0 or not stored.
        EXPECT_EQ(r.u32IpcMotion, u32Ret == 0 ? stMotion.u32Flag : 0u);
    }
}

/* A channel added with a resource ID carries it as its GB/T 28181 code,
 * where the GB side reads it, unless the number already has a code. */
TEST_F(RmAdd, ResourceIdBecomesTheChannelsGbCodeOnce)
{
    Start();
    // Gives global channel 6 a code before any camera is added. The latitude is there to show that
    // the whole old entry survives the second add, not merely its code string.
    GB_CAM_CODE_S stOld{};
    stOld.stResCode.u8ChlID = 6; /* the second new channel's number */
    snprintf(stOld.szCode, sizeof(stOld.szCode), "%s", "34020000001310000099");
    stOld.dLatitude = 30.5;
    ASSERT_EQ(0u, PTM_CONF_SetCamGBInfoByChnID(&stOld));
    struct Row {
        const char *pszWhat, *pszAddr, *pszResId;
        uint8_t u8Chl;
        const char *pszCode; /* nullptr: no entry */
        double dLatitude;
    };
    // Row order fixes the channel numbers: the adds take 5, 6, 7 and 8 in turn, and the second
    // therefore meets the code prepared for 6.
    const Row astRows[] = {
        {"fresh number", "10.4.0.1", "34020000001320000011", 5, "34020000001320000011", 0},
        {"number already coded", "10.4.0.2", "34020000001320000012", 6, "34020000001310000099", 30.5},
        {"no resource ID", "10.4.0.3", "", 7, nullptr, 0},
        {"32 characters, the whole field", "10.4.0.4", "3402000000132000001334020000001", 8,
         "3402000000132000001334020000001", 0},
    };
    for (const Row &r : astRows) {
        SCOPED_TRACE(r.pszWhat);
        VmpRequest stReq = AddReq(r.pszAddr, 3, {});
        if (r.pszResId[0] != '\0') {
            VMP_RES_ID_S stId{};
            // Copies at most the size of the field and writes no terminator, so an ID as long as
            // the field is not cut to make room for one. Shorter IDs end in the zeros of the
            // initialised structure.
            memcpy(stId.szResId, r.pszResId, strnlen(r.pszResId, sizeof(stId.szResId)));
            stReq.Ie(VMP_IE_RES_ID, stId);
        }
        const VmpFrame stRsp = Call(stReq);
        ASSERT_EQ(2u, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
        ASSERT_EQ(1u, Added(stRsp).size());
        ASSERT_EQ(r.u8Chl, Added(stRsp)[0].u8ChlID);
        GB_CAM_CODE_S stGot{};
        const uint32_t u32Ret = PTM_CONF_GetCamGBInfoByChnID(r.u8Chl, &stGot);
        if (r.pszCode == nullptr) {
            // With no resource ID in the request, looking up a code for the channel must fail; an
            // entry with an empty code would not pass.
            EXPECT_NE(0u, u32Ret);
            continue;
        }
        ASSERT_EQ(0u, u32Ret);
        EXPECT_STREQ(r.pszCode, stGot.szCode);
        EXPECT_EQ(r.dLatitude, stGot.dLatitude);
    }
}

// With "stor" absent the add cannot be passed on, so it is refused and each thing it had set up is
// taken back: the record, the stored copy, the panes on both outputs and the channel number.
TEST_F(RmAdd, WithoutStorTheAddLeavesNothing)
{
    Start(false);
    const VmpFrame stRsp = Call(AddReq("10.3.0.1", 1, {}));
    EXPECT_EQ(3u, stRsp.stHead.u8Type);
    EXPECT_EQ(RM_E_NOT_UPDATED, stRsp.stHead.u16Status);
    EXPECT_TRUE(Added(stRsp).empty());
    const VMP_RES_CODE_S stCode = RmCam(1);
    EXPECT_EQ(0u, RM_IsDevAdded(&stCode));
    EXPECT_FALSE(Stored(1));
    EXPECT_TRUE(Panes(1).empty());
    EXPECT_TRUE(Panes(2).empty());
    CFG_PLAN_S stPlan{};
    // The expression gives the plan's enable value when the plan can be read and 1 when it cannot.
    // The check therefore fails for one case alone: a record plan that is still there and switched
    // off.
    EXPECT_NE(0u, plan_QueryPlanNode(&stCode, PLAN_TYPE_RECORD, &stPlan) == 0 ? stPlan.u32Enable : 1u);
    /* The number is free again. */
    m_pStor = &AddModule("stor", FakeModule::Mode::Answer);
    // Repeats the same request on purpose. A leftover record would have it refused as a duplicate,
    // and a number not given back would make the answer 6 instead of 5.
    const VmpFrame stAgain = Call(AddReq("10.3.0.1", 1, {}));
    ASSERT_EQ(2u, stAgain.stHead.u8Type);
    ASSERT_EQ(1u, Added(stAgain).size());
    EXPECT_EQ(5u, Added(stAgain)[0].u8ChlID);
}

TEST_F(RmAdd, ConfigurationRightIsChecked)
{
    Start();
    /* "default" holds live view only. */
    VMP_USER_LOG_INFO_S stUser = VmpUserLogBody(1, "default");
    // One request body serves all four commands. It carries the address, account and attribute IEs
    // even where a command may not need them, so that the refusal comes from the missing right and
    // not from a failed decode as in the next test.
    for (uint16_t u16Cmd : {VMP_MSG_IPC_ADD, VMP_MSG_IPC_MOD, VMP_MSG_IPC_DEL, VMP_MSG_IPC_QRY}) {
        SCOPED_TRACE(u16Cmd);
        VmpRequest stReq(u16Cmd, m_stClient.NextSeq());
        stReq.Ie(VMP_IE_USER_LOG, stUser).Ie(VMP_IE_RES_CODE, RmCam(1));
        VMP_SERVER_ADDR_S stAddr{};
        stReq.Ie(VMP_IE_SERVER_ADDR, stAddr).Ie(VMP_IE_LOGIN_ACCOUNT, VMP_LOGIN_ACCOUNT_S{}).Ie(VMP_IE_IPC_ATTR,
                                                                                              VMP_IPC_ATTR_S{1, 1, 0, 0});
        const VmpFrame stRsp = Call(stReq);
        EXPECT_EQ(3u, stRsp.stHead.u8Type);
        EXPECT_EQ(50803u, stRsp.stHead.u16Status);
    }
    const VMP_RES_CODE_S stCode = RmCam(1);
    EXPECT_EQ(0u, RM_IsDevAdded(&stCode));
}

// The request has a login and nothing else. Without address, account and attributes it cannot be
// decoded, which must give an error answer and not silence.
TEST_F(RmAdd, UndecodableRequestIs50101)
{
    Start();
    const VmpFrame stRsp = Call(VmpRequest(VMP_MSG_IPC_ADD, m_stClient.NextSeq()).UserLog(m_u32LoginId));
    EXPECT_EQ(3u, stRsp.stHead.u8Type);
    EXPECT_EQ(RM_E_DECODE, stRsp.stHead.u16Status);
}

TEST_F(RmAdd, OnlineEventsOnlyOnTransitions)
{
    FakeModule &stMgr = AddModule("oag_mgr", FakeModule::Mode::Answer);
    Start();
    ASSERT_EQ(2u, Call(AddReq("10.5.0.1", 1, {})).stHead.u8Type);
    struct Row {
        uint32_t u32State;
        size_t ulOnline, ulOffline;
    };
    // Each row is a reported state with the expected totals so far, not the events of that row.
    // State 1 is online, 2 and 3 both count as offline. So 1 to 1 and 2 to 3 raise nothing, 1 to 2
    // and 1 to 3 raise an offline event, and 3 back to 1 raises the second online event.
    const Row astRows[] = {{1, 1, 0}, {1, 1, 0}, {2, 1, 1}, {3, 1, 1}, {1, 2, 1}, {3, 2, 2}};
    for (const Row &r : astRows) {
        SCOPED_TRACE(r.u32State);
        EXPECT_EQ(0u, Report(stMgr, 1, r.u32State));
        EXPECT_TRUE(WaitUntil([&] { return Events(64) == r.ulOnline && Events(128) == r.ulOffline; }))
            << Events(64) << " " << Events(128);
    }
    uint8_t u8Status = 0;
    const VMP_RES_CODE_S stCode = RmCam(1);
    ASSERT_EQ(0u, RM_GetChannelOnlineStatus(&stCode, &u8Status));
    // The exact last state is kept, although a move between 2 and 3 raises no event.
    EXPECT_EQ(3u, u8Status);
    // Number 9 was never added, so its report must be refused and not create a channel.
    EXPECT_EQ(RM_E_NOT_REGISTERED, Report(stMgr, 9, 1));
}

TEST_F(RmAdd, DeleteEmptiesOnePanePerOutputAndBatchGoesOn)
{
    Start();
    // The adds raise sequence-change events of their own, one each. Counting from here lets the
    // test wait for these three before it measures the delete.
    const size_t ulBefore = Events(512);
    for (const char *psz : {"10.6.0.1", "10.6.0.2", "10.6.0.3"})
        ASSERT_EQ(2u, Call(AddReq(psz, 1, {})).stHead.u8Type);
    /* each add's own sequence-change event has come before the delete's
     * is counted: it is on its way when the add is answered */
    ASSERT_TRUE(WaitUntil([&] { return Events(512) == ulBefore + 3; }));
    const size_t ulSeq = Events(512);
    VmpFrame stRsp = Call(Req(VMP_MSG_IPC_DEL).Ie(VMP_IE_RES_CODE, RmCam(1)));
    ASSERT_EQ(2u, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    // The cameras took channels 5, 6 and 7. Deleting the first must clear its pane and leave the
    // other two in their order, on both outputs alike.
    EXPECT_EQ((std::vector<uint8_t>{6, 7}), Panes(1));
    EXPECT_EQ((std::vector<uint8_t>{6, 7}), Panes(2));
    EXPECT_TRUE(m_pOag->WaitCmd(VMP_MSG_IPC_DEL_FOR_OAG, 1));
    /* One sequence-change event naming both outputs. */
    ASSERT_TRUE(WaitUntil([&] { return Events(512) == ulSeq + 1; }));
    const auto vecEv = m_mapWatch.at(512)->Events().back();
    // The length is checked first because the count is then read from bytes 4 to 7 of the event.
    // Copying it out avoids reading a 32-bit value through a byte pointer that may not be aligned.
    ASSERT_EQ(136u, vecEv.size());
    uint32_t u32Count = 0;
    memcpy(&u32Count, vecEv.data() + 4, 4);
    EXPECT_EQ(2u, u32Count);
    EXPECT_FALSE(Stored(1));

    /* 648: the unregistered middle one fails, the last succeeds. */
    stRsp = Call(Req(VMP_MSG_IPC_BATCH_DEL)
                     .Ie(VMP_IE_RES_CODE, RmCam(2))
                     .Ie(VMP_IE_RES_CODE, RmCam(9))
                     .Ie(VMP_IE_RES_CODE, RmCam(3)));
    // The batch reports success although number 9 was not registered, so the answer alone does not
    // show that each entry was deleted. The checks below look at the channels themselves.
    EXPECT_EQ(2u, stRsp.stHead.u8Type);
    const VMP_RES_CODE_S stC2 = RmCam(2), stC3 = RmCam(3);
    EXPECT_EQ(0u, RM_IsDevAdded(&stC2));
    EXPECT_EQ(0u, RM_IsDevAdded(&stC3));
    EXPECT_TRUE(Panes(1).empty());
}

/* A capability upload with every group, then the answer for each group:
 * the bytes come back as uploaded. */
TEST_F(RmAdd, CapabilityAnswerReturnsTheUpload)
{
    FakeModule &stMgr = AddModule("oag_mgr", FakeModule::Mode::Answer);
    Start();
    ASSERT_EQ(2u, Call(AddReq("10.7.0.1", 1, {})).stHead.u8Type);
    // Fills a structure so that byte i holds seed + 7 * i, cut to 8 bits: with seed 1 that is 1,
    // 8, 15 and so on. As 7 is odd, a value repeats only after 256 bytes, so a shifted or swapped
    // field shows up in the later memcmp. Fields that need a fixed value must be set after this
    // call.
    auto Pattern = [](auto &st, uint8_t u8Seed) {
        auto *p = reinterpret_cast<uint8_t *>(&st);
        for (size_t i = 0; i < sizeof(st); i++)
            p[i] = static_cast<uint8_t>(u8Seed + i * 7);
    };
    VMP_CHL_HEADER_S stHead{};
    stHead.stResCode = RmCam(1);
    VMP_ALARM_CAP_S stAlarm{};
    Pattern(stAlarm, 1);
    stAlarm.au8Cap[2] = 1; /* the answer's support flag for an ONVIF camera */
    stAlarm.u8Reserved = 0;
    VMP_PTZ_CAP_S stPtz{};
    const uint8_t au8Ptz[6] = {1, 2, 3, 4, 5, 6};
    memcpy(stPtz.au8Cap, au8Ptz, 6);
    stPtz.u8Cap6 = 1;
    stPtz.u16Cap8 = 800;
    stPtz.u16Cap12 = 1200;
    stPtz.u16Cap14 = 1400;
    stPtz.u8Cap16 = 16;
    stPtz.u32Cap20 = 20;
    stPtz.u16Cap24 = 24;
    stPtz.u16Cap26 = 26;
    stPtz.u32Cap28 = 28;
    VMP_IMAGE_CAP_S stImage{};
    for (uint32_t w = 0; w < 51; w++)
        stImage.au32Value[w] = 1000 + w;
    VMP_STREAM_CAP_S stStream{};
    stStream.u32Cap0 = 0x1234;
    stStream.u8VencBits = 0x6;
    stStream.u16Cap8 = 5;
    stStream.u16Cap10 = 853;
    stStream.u8StreamNum = 1;
    VMP_STREAM_ARRAY_CAP_S stArr{};
    stArr.u8Cap0 = 1;
    // Must agree with the two entries filled below. The rest of the array stays zero and is
    // compared too when the answer comes back.
    stArr.u16EntryNum = 2;
    stArr.astEntry[0] = VMP_STREAM_ARRAY_ENTRY_S{{1920, 1080, 1, 2, 3}, {}};
    stArr.astEntry[1] = VMP_STREAM_ARRAY_ENTRY_S{{1280, 720, 4, 5, 6}, {}};
    VMP_STREAM_ARRAY_EXT_CAP_S stExt{};
    Pattern(stExt, 9);
    VmpRequest stUp(VMP_MSG_UPLOAD_IPCCAP_INNER, 77);
    stUp.Ie(VMP_IE_CHL_HEADER, stHead)
        .Ie(VMP_IE_STREAM_CAP, stStream)
        .Ie(VMP_IE_STREAM_ARRAY_CAP, stArr)
        .Ie(VMP_IE_STREAM_ARRAY_CAP, stArr) /* a second IE 633 without its IE 879 */
        .Ie(VMP_IE_STREAM_ARRAY_EXT_CAP, stExt)
        .Ie(VMP_IE_ALARM_CAP, stAlarm)
        .Ie(VMP_IE_PTZ_CAP, stPtz)
        .Ie(VMP_IE_IMAGE_CAP, stImage);
    ASSERT_EQ(0u, SendAs(stMgr, stUp));

    // Queries camera 1 for the capability groups in the mask. The bits can be combined, and the
    // answer then carries the IEs of each group asked for.
    auto Ask = [&](uint32_t u32Mask) {
        VMP_CHL_HEADER_S stQ{};
        stQ.stResCode = RmCam(1);
        return Call(Req(VMP_MSG_QRY_CHL_CAP).Ie(VMP_IE_CHL_HEADER, stQ).Ie(VMP_IE_CAP_MASK, VMP_CAP_MASK_S{u32Mask}));
    };
    VmpFrame stRsp = Ask(VMP_CAP_ALARM);
    ASSERT_EQ(2u, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    ASSERT_EQ(2u, stRsp.vecIes.size()); /* the alarm group and IE 632 only */
    VMP_ALARM_CAP_S stAlarmBack{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_ALARM_CAP, &stAlarmBack));
    EXPECT_EQ(0, memcmp(&stAlarm, &stAlarmBack, sizeof(stAlarm)));
    VMP_U32_S stProto{};
    ASSERT_TRUE(stRsp.IeAs(632, &stProto));
    // The low byte of IE 632 must be the protocol value 1 that the add request gave for this
    // camera; the upper bytes are not checked.
    EXPECT_EQ(1u, stProto.u32Value & 0xFF);

    stRsp = Ask(VMP_CAP_PTZ | VMP_CAP_IMAGE);
    VMP_PTZ_CAP_S stPtzBack{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_PTZ_CAP, &stPtzBack));
    EXPECT_EQ(0, memcmp(&stPtz, &stPtzBack, sizeof(stPtz)));
    VMP_IMAGE_CAP_S stImageBack{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_IMAGE_CAP, &stImageBack));
    EXPECT_EQ(0, memcmp(&stImage, &stImageBack, sizeof(stImage)));

    /* Fewer IE 879 than IE 633: the shorter count is kept. */
    stRsp = Ask(VMP_CAP_STREAM);
    const auto vecArr = RmIesAs<VMP_STREAM_ARRAY_CAP_S>(stRsp, VMP_IE_STREAM_ARRAY_CAP);
    // The upload had two arrays but one extension, and the two kinds are kept as pairs, so one of
    // each comes back. Both arrays were identical, so this does not tell which of them was kept.
    ASSERT_EQ(1u, vecArr.size());
    EXPECT_EQ(0, memcmp(&stArr, &vecArr[0], sizeof(stArr)));
    VMP_STREAM_ARRAY_EXT_CAP_S stExtBack{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_STREAM_ARRAY_EXT_CAP, &stExtBack));
    EXPECT_EQ(0, memcmp(&stExt, &stExtBack, sizeof(stExt)));

    /* The exported ability block sees motion and tamper support. */
    RM_IPC_ABILITY_S stAb{};
    const VMP_RES_CODE_S stCode = RmCam(1);
    ASSERT_EQ(0u, RM_GetIPCAbility(&stCode, &stAb));
    // The ability block is read as raw bytes because the test pins the positions: the first two
    // alarm capability bytes must sit at offsets 204 and 205, and moving a field ahead of them
    // breaks this.
    const auto *pu8 = reinterpret_cast<const uint8_t *>(&stAb);
    EXPECT_EQ(stAlarm.au8Cap[0], pu8[204]);
    EXPECT_EQ(stAlarm.au8Cap[1], pu8[205]);

    /* An alarm input code of the camera answers for its channel. */
    VMP_CHL_HEADER_S stIn{};
    // The code has 17 in its first byte and is not the camera's own code from RmCam. The query
    // must still find the camera's uploaded capabilities; just the success of the answer is
    // checked.
    stIn.stResCode = VMP_RES_CODE_S{17, 0, 1, 0, 7, 0, 0, 1};
    stRsp = Call(Req(VMP_MSG_QRY_CHL_CAP).Ie(VMP_IE_CHL_HEADER, stIn).Ie(VMP_IE_CAP_MASK, VMP_CAP_MASK_S{VMP_CAP_ALARM}));
    ASSERT_EQ(2u, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
}

/* 1709: the camera side moves the camera first; only then do the record
 * and the stored copy follow. A refusal changes nothing. */
TEST_F(RmAdd, NetworkChangeGoesThroughTheCameraSide)
{
    Start();
    ASSERT_EQ(2u, Call(AddReq("10.8.0.1", 1, {})).stHead.u8Type);
    ASSERT_EQ(2u, Call(AddReq("10.8.0.2", 1, {})).stHead.u8Type);
    auto NetMod = [&](const char *pszAddr) {
        VMP_SERVER_ADDR_S stAddr{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, &stAddr.stAddr);
        VMP_NET_MASK_GW_S stMg{0x00FFFFFF, {}};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.8.0.254", &stMg.stGateway);
        return Call(Req(VMP_MSG_IPC_NET_MOD)
                        .Ie(VMP_IE_RES_CODE, RmCam(1))
                        .Ie(VMP_IE_SERVER_ADDR, stAddr)
                        .Ie(VMP_IE_NET_MASK_GW, stMg));
    };
    const VMP_RES_CODE_S stCode = RmCam(1);
    // Makes this one command fail while the module goes on answering the others. The status 51031
    // set next must reach the client unchanged.
    m_pOag->SetCmdMode(VMP_MSG_IPCADDR_MODBYUCAST_INNER, FakeModule::Mode::Fail);
    m_pOag->SetFailStatus(51031);
    VmpFrame stRsp = NetMod("10.8.0.9");
    EXPECT_EQ(51031u, stRsp.stHead.u16Status);
    CFG_IPC_INFO_S stInfo{};
    ASSERT_EQ(0u, RM_GetIpcInfo(&stCode, &stInfo));
    // The record still ends in .1, so it was not changed ahead of the camera side's answer.
    EXPECT_EQ(1u, stInfo.stAddr.au8Addr[3]);

    /* Onto the other camera's address: refused before the camera is asked. */
    m_pOag->SetCmdMode(VMP_MSG_IPCADDR_MODBYUCAST_INNER, FakeModule::Mode::Answer);
    EXPECT_EQ(RM_E_CHL_EXISTS, NetMod("10.8.0.2").stHead.u16Status);

    const size_t ulMods = m_pOag->CountCmd(VMP_MSG_IPC_MOD_FOR_OAG);
    stRsp = NetMod("10.8.0.9");
    ASSERT_EQ(2u, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    ASSERT_EQ(0u, RM_GetIpcInfo(&stCode, &stInfo));
    EXPECT_EQ(9u, stInfo.stAddr.au8Addr[3]);
    EXPECT_EQ(254u, stInfo.stGateway.au8Addr[3]);
    CFG_IPC_INFO_S stStored{};
    stStored.stResCode = stCode;
    ASSERT_EQ(0u, Cfg_Get(CFG_IPC_INFO_CMD, &stStored));
    // Compares the whole structures, so a field updated in the record but not written to the store
    // fails here even if no check names it.
    EXPECT_EQ(0, memcmp(&stInfo, &stStored, sizeof(stInfo)));
    EXPECT_TRUE(m_pOag->WaitCmd(VMP_MSG_IPC_MOD_FOR_OAG, ulMods + 1));
}

/* 1701: an empty password keeps the stored one, and 1703 never shows it. */
TEST_F(RmAdd, ModifyKeepsAnEmptyPasswordAndQueryHidesIt)
{
    Start();
    ASSERT_EQ(2u, Call(AddReq("10.10.0.1", 1, {})).stHead.u8Type);
    VMP_SERVER_ADDR_S stAddr{};
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.10.0.5", &stAddr.stAddr);
    stAddr.u16Port = 80;
    VMP_LOGIN_ACCOUNT_S stAcc{};
    // Only the user name is filled in. The password stays an empty string from the initialisation,
    // which for a modify means "keep the old one" and not "clear it".
    snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", "operator");
    VmpFrame stRsp = Call(Req(VMP_MSG_IPC_MOD)
                              .Ie(VMP_IE_RES_CODE, RmCam(1))
                              .Ie(VMP_IE_SERVER_ADDR, stAddr)
                              .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                              .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{1, 1, 1, 0}));
    ASSERT_EQ(2u, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    CFG_IPC_INFO_S stInfo{};
    const VMP_RES_CODE_S stCode = RmCam(1);
    ASSERT_EQ(0u, RM_GetIpcInfo(&stCode, &stInfo));
    EXPECT_STREQ("operator", stInfo.szUserName);
    EXPECT_STREQ("cam-secret", stInfo.szPassword);
    EXPECT_EQ(5u, stInfo.stAddr.au8Addr[3]);

    stRsp = Call(Req(VMP_MSG_IPC_QRY).Ie(VMP_IE_RES_CODE, RmCam(1)));
    ASSERT_EQ(2u, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    VMP_LOGIN_ACCOUNT_S stBack{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_LOGIN_ACCOUNT, &stBack));
    EXPECT_STREQ("operator", stBack.szUserName);
    EXPECT_EQ('\0', stBack.szPassword[0]);
    EXPECT_FALSE(m_pLog->Has("cam-secret"));
}

/* Base information, serial numbers and a forgotten MAC, as the camera
 * manager reports them. */
TEST_F(RmAdd, BaseInfoAndSerialReports)
{
    FakeModule &stMgr = AddModule("oag_mgr", FakeModule::Mode::Answer);
    FakeModule &stGb = AddModule("gbwatch", FakeModule::Mode::Answer);
    // One watcher for both minor kinds, joined as a mask, so the counts below are totals over the
    // two.
    stGb.TakeEvents(6, 128 | 256);
    FakeModule &stCloud = AddModule("cloud", FakeModule::Mode::Answer);
    Start();
    ASSERT_EQ(2u, Call(AddReq("10.11.0.1", 1, {})).stHead.u8Type);
    VMP_IPC_BASE_INFO_S stBase{};
    snprintf(stBase.szText1, sizeof(stBase.szText1), "%s", "Maker");
    snprintf(stBase.szText2, sizeof(stBase.szText2), "%s", "Model-7");
    // The MAC arrives as twelve hex digits without separators and must end up as six bytes in the
    // store, "0a1b..." becoming 0x0a, 0x1b and so on.
    snprintf(stBase.szText3, sizeof(stBase.szText3), "%s", "0a1b2c3d4e5f");
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.11.0.1", &stBase.stAddr);
    stBase.u16Port = 554;
    stBase.u8ProtoKind = 3;
    stBase.u8Flag = 1;
    VMP_VIDEO_INFO_V2_S stMain{}, stSub{};
    stMain.u16Width = 1920;
    stMain.u16Height = 1080;
    stSub.u8StreamSlot = 1;
    stSub.u16Width = 704;
    stSub.u16Height = 576;
    // Builds a fresh request from the same structures at each call, so two reports are identical
    // unless a structure is changed between them. There are two stream entries and two matching
    // extensions, main stream first.
    auto Base = [&] {
        return VmpRequest(VMP_MSG_PUT_IPC_BASE_INFO_INNER, 90)
            .Ie(VMP_IE_RES_CODE, RmCam(1))
            .Ie(VMP_IE_IPC_BASE_INFO, stBase)
            .Ie(VMP_IE_IPC_STREAM_INFO, stMain)
            .Ie(VMP_IE_IPC_STREAM_INFO, stSub)
            .Ie(VMP_IE_IPC_EXTRA_INFO, VMP_FISHEYE_INFO_S{})
            .Ie(VMP_IE_IPC_DEV_INFO, VMP_IPC_DEV_INFO_S{})
            .Ie(VMP_IE_IPC_STREAM_EXT, VMP_VIDEO_EXTEND_STREAM_S{})
            .Ie(VMP_IE_IPC_STREAM_EXT, VMP_VIDEO_EXTEND_STREAM_S{});
    };
    ASSERT_EQ(0u, SendAs(stMgr, Base()));
    // Waits for the event of the first report before sending the second. Otherwise a late first
    // event could be mistaken for one caused by the unchanged report.
    ASSERT_TRUE(WaitUntil([&] { return stGb.Events().size() == 1; }));
    ASSERT_EQ(0u, SendAs(stMgr, Base()));
    CFG_IPC_INFO_S stStored{};
    stStored.stResCode = RmCam(1);
    ASSERT_EQ(0u, Cfg_Get(CFG_IPC_INFO_CMD, &stStored));
    const uint8_t au8Mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    EXPECT_EQ(0, memcmp(au8Mac, stStored.au8Mac, 6));
    CFG_GB_RESOLUTION_S stRes{};
    stRes.stResCode = RmCam(1);
    ASSERT_EQ(0u, Cfg_Get(CFG_GB_RESOLUTION_CMD, &stRes));
    // The code's index follows the stream slot: entry 0 belongs to the 1920x1080 main stream and
    // entry 1 to the 704x576 sub stream.
    EXPECT_EQ(6u, stRes.au32Code[0]);
    EXPECT_EQ(3u, stRes.au32Code[1]);
    RM_CHL_INFO_S stInfo{};
    stInfo.stResCode = RmCam(1);
    SetName(RmCam(1), "gate");
    ASSERT_EQ(0u, RM_GetChlInfo(&stInfo));
    EXPECT_STREQ("Model-7", stInfo.szModel);
    EXPECT_EQ(2u, stInfo.u8Streams);
    EXPECT_EQ(1u, stGb.Events().size()); /* unchanged report: no second event */

    /* Serial number stored; the cloud's query sees the change once. */
    VMP_IPC_SERIAL_NUM_S stSerial{RmCam(1), {}};
    snprintf(stSerial.szSerialNum, sizeof(stSerial.szSerialNum), "%s", "SN-0001");
    ASSERT_EQ(0u, SendAs(stMgr, VmpRequest(VMP_MSG_PUT_IPC_SERIAL_NUM_INNER, 91).Ie(VMP_IE_IPC_SERIAL_NUM, stSerial)));
    // The same question twice: the first answer reports a change and in doing so clears the mark,
    // so the second reports 0 while still listing the serial number.
    for (uint32_t u32Expect : {1u, 0u}) {
        const VmpFrame stRsp = AskAs(stCloud, VmpRequest(VMP_MSG_GET_IPC_SERIAL_NUM_INNER, 92));
        ASSERT_EQ(2u, stRsp.stHead.u8Type);
        const auto vec = RmIesAs<VMP_IPC_SERIAL_NUM_S>(stRsp, VMP_IE_IPC_SERIAL_NUM);
        // Five entries are the one camera added here and four local channels, which fits the
        // camera's global number 5. The camera is expected first in the list.
        ASSERT_EQ(5u, vec.size()); /* one per registered channel, the locals zero */
        EXPECT_STREQ("SN-0001", vec[0].szSerialNum);
        VMP_SERIAL_LIST_CHANGED_S stChanged{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_SERIAL_LIST_CHANGED, &stChanged));
        EXPECT_EQ(u32Expect, stChanged.u32Changed);
    }

    /* The camera's netmask and gateway as it reported them; a report
     * without them (an empty netmask, as ONVIF cameras send) keeps them. */
    for (const uint32_t u32Mask : {0x00FFFFFFu, 0u}) {
        VMP_NET_MASK_GW_S stMg{u32Mask, {}};
        if (u32Mask != 0)
            BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.11.0.254", &stMg.stGateway);
        ASSERT_EQ(0u, SendAs(stMgr, Base().Ie(VMP_IE_NET_MASK_GW, stMg)));
        CFG_IPC_INFO_S stNow{};
        const VMP_RES_CODE_S stCode = RmCam(1);
        ASSERT_EQ(0u, RM_GetIpcInfo(&stCode, &stNow));
        EXPECT_EQ(0x00FFFFFFu, stNow.u32Netmask);
        EXPECT_EQ(254u, stNow.stGateway.au8Addr[3]);
    }

    /* 10125 forgets the MAC in the record and the store. */
    ASSERT_EQ(0u, SendAs(stMgr, VmpRequest(VMP_MSG_CLEAN_CHANNEL_MAC, 93).Ie(VMP_IE_RES_CODE, RmCam(1))));
    // stStored still holds camera 1's code from the earlier read, so it selects the same entry
    // again.
    ASSERT_EQ(0u, Cfg_Get(CFG_IPC_INFO_CMD, &stStored));
    EXPECT_FALSE(CORE_IsMacValid(stStored.au8Mac) == 1);
}

} // namespace

namespace {

/* The hot-standby side's batch add: an entry of a known host is reached at
 * that host with the backup account; one of an unknown host is skipped and
 * the next entry still added. */
TEST_F(RmAdd, BatchAddReachesAHostsChannelsThroughTheHostRecord)
{
    Start();
    RM_HA_HOST_S stHost{};
    stHost.u32HostId = 9;
    stHost.u32One = 1;
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.20.0.7", &stHost.stAddr);
    stHost.u16Port = 8000;
    ASSERT_EQ(0u, Cfg_Set(CFG_HA_HOST_CMD, &stHost));
    FakeModule &stHa = AddModule("HA", FakeModule::Mode::Answer);
    // Sends one entry per message, with its own address and account in it. A u8HaFlag of 1 ties
    // the entry to the named host, whose record must then replace that address, port and account;
    // with 0 the entry is a plain camera.
    auto Batch = [&](uint32_t u32Host, uint8_t m, uint8_t u8HaFlag) {
        VMP_HA_IPC_INFO_S stEntry{};
        stEntry.u32ChlNum = m;
        stEntry.u32DevSet1 = 1;
        stEntry.u8HaFlag = u8HaFlag;
        stEntry.u8DevSet3 = 1;
        stEntry.u16Port = 80;
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.10.0.9", &stEntry.stAddr);
        snprintf(stEntry.szUserName, sizeof(stEntry.szUserName), "%s", "cam");
        return SendAs(stHa, VmpRequest(VMP_MSG_HA_CHL_BATCH_ADD_INNER, 900 + m)
                                .UserLog(VMP_LOGIN_ID_INNER)
                                .Ie(VMP_IE_HA_HOST_ID, VMP_HA_HOST_ID_S{u32Host, {}})
                                .Ie(VMP_IE_HA_IPC_INFO, stEntry));
    };
    ASSERT_EQ(0, Batch(9, 3, 1));
    // Host 10 has no record, so the entry is skipped. The request is still answered with 0, and
    // that the channel is missing shows only in the check of the store.
    ASSERT_EQ(0, Batch(10, 4, 1));
    ASSERT_EQ(0, Batch(10, 5, 0));
    CFG_IPC_INFO_S stInfo{};
    const VMP_RES_CODE_S stHostChl = RmCam(3);
    ASSERT_EQ(0u, RM_GetIpcInfo(&stHostChl, &stInfo)) << "the host's channel is kept";
    EXPECT_STREQ(USER_NAME_BACKUP, stInfo.szUserName);
    // The last octet 7 and the port 8000 come from the host's record; the entry itself said .9 and
    // port 80.
    EXPECT_EQ(7u, stInfo.stAddr.au8Addr[3]);
    EXPECT_EQ(8000u, stInfo.u16Port);
    EXPECT_EQ(3u, stInfo.u8IpcIdx) << "the host's own channel number";
    EXPECT_FALSE(Stored(4)) << "a host without a record";
    EXPECT_TRUE(Stored(5)) << "a plain entry after it";
}

/* On a recorder with a PoE switch a client's modify marks the account as
 * the client's, so plug-and-play leaves it alone. */
TEST_F(RmAdd, ModifyOnASwitchMarksTheAccountValid)
{
    Start();
    ASSERT_EQ(2u, Call(AddReq("10.10.0.1", 1, {})).stHead.u8Type);
    // The port count is set after the add, so it is the modify alone that runs as on a recorder
    // with a switch.
    SYS_BoardSet("switch_ports", "4");
    VMP_SERVER_ADDR_S stAddr{};
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.10.0.6", &stAddr.stAddr);
    stAddr.u16Port = 80;
    VMP_LOGIN_ACCOUNT_S stAcc{};
    snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", "operator");
    (void)Call(Req(VMP_MSG_IPC_MOD)
                   .Ie(VMP_IE_RES_CODE, RmCam(1))
                   .Ie(VMP_IE_SERVER_ADDR, stAddr)
                   .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                   .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{1, 1, 1, 0}));
    // The flag starts at 0 here, so the 1 expected below must have been read from the store. The
    // answer to the modify is dropped, as this test is about the mark alone.
    SPNP_PNP_PASSWD_FLAG_S stFlag{RmCam(1), 0};
    ASSERT_EQ(0u, Cfg_GetLen(CFG_PNP_PASSWD_FLAG_CMD, &stFlag, sizeof(stFlag)));
    EXPECT_EQ(1u, stFlag.u32ValidFlag);
    SYS_BoardSet("switch_ports", "0");
}

} // namespace
