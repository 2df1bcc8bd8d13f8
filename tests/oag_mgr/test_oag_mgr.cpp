/*
 * The camera manager "oag_mgr" with test modules around it: the online
 * state machine driven through the device API by a test camera kind, the
 * password alternation of the default user, and the add, modify, delete and
 * kick-off requests.
 */
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/cfg/cfg.h"
#include "src/conf/conf_custom_protocol.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_net.h"
#include "src/net/net_bw.h"
#include "src/net/net_cfg.h"
#include "src/oag/oag_mgr.h"
#include "src/rm/rm_internal.h"
#include "tests/oag_mgr/mgr_test_env.h"
#include "tests/support/fake_module.h"
#include "tests/support/netns_lab.h"
#include "tests/support/test_process.h"
#include "tests/support/vmp_client.h"

namespace {

using namespace mgrtest;

/* ---- The transition table ---- */

struct TransitionCase {
    const char *pszName;
    uint8_t u8Protocol;     /* access type of the camera */
    uint32_t u32OpenResult; /* what the camera kind's open answers */
    bool bBandwidthFull;    /* the input account is already full */
    uint8_t u8Final;        /* state after the load */
    std::vector<uint32_t> vecReported; /* 10104 states "rm" gets, in order */
};

class TransitionTest : public MgrTest, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(TransitionTest, LoadEndsInTheStateOfTheTableAndReportsEachChangeOnce)
{
    const TransitionCase &c = GetParam();
    Kind().u32OpenResult = c.u32OpenResult;
    if (c.u8Protocol == OAG_LINEIN_GB28181)
        InstallTestKind(OAG_LINEIN_GB28181);
    if (c.bBandwidthFull) {
        NETWORKBW_INPUT_BW_S stOther = {ChlCode(9), NETWORKBW_INPUT_DEFAULT_KBPS, 0, 0};
        ASSERT_EQ(NETWORKBW_InputBwRollback(&stOther), 0u);
    }
    ASSERT_EQ(AddCamera({3}, "127.0.0.1", c.u8Protocol), 0u);
    ASSERT_TRUE(WaitFor([&] { return ReportedStates(3).size() >= c.vecReported.size() && LoadIdle(3); }))
        << "reported " << ReportedStates(3).size();
    EXPECT_EQ(State(3), c.u8Final);
    EXPECT_EQ(ReportedStates(3), c.vecReported);
    NETWORKBW_INPUT_BW_S stBw = {};
    const VMP_RES_CODE_S stCode = ChlCode(3);
    const bool bAccounted = NETWORKBW_InputBwGet(&stCode, &stBw) == 0;
    EXPECT_EQ(bAccounted, c.u8Final == OAG_DEV_STATE_ONLINE);
    if (c.u8Final == OAG_DEV_STATE_ONLINE) {
        /* no rates known: the default pair is accounted */
        EXPECT_EQ(stBw.u32MainBw, 4096u);
        EXPECT_EQ(stBw.u32SubBw, 1024u);
        /* an online camera that answers: the next polls change nothing */
        Poll();
        Poll();
        EXPECT_EQ(ReportedStates(3), c.vecReported);
    }
    if (c.u8Protocol == OAG_LINEIN_GB28181)
        RemoveTestKind(OAG_LINEIN_GB28181);
}

const TransitionCase kTransitions[] = {
    {"Online", OAG_LINEIN_PRIVATE, 0, false, OAG_DEV_STATE_ONLINE, {0, 1}},
    {"NotConnected", OAG_LINEIN_PRIVATE, 51031, false, OAG_DEV_STATE_UNREACHABLE, {0, 3}},
    {"PnpNotReady", OAG_LINEIN_PRIVATE, 51043, false, OAG_DEV_STATE_UNREACHABLE, {0, 3}},
    {"WeakPassword", OAG_LINEIN_PRIVATE, 50811, false, OAG_DEV_STATE_WEAK_PASSWD, {0, 12}},
    {"OtherOpenFailure", OAG_LINEIN_PRIVATE, 50002, false, OAG_DEV_STATE_OFFLINE, {0, 2}},
    {"BandwidthRefused", OAG_LINEIN_PRIVATE, 0, true, OAG_DEV_STATE_BANDWIDTH, {0, 11}},
    {"GbOpenedIsStoredWithoutReport", OAG_LINEIN_GB28181, 0, false, OAG_DEV_STATE_GB_WAIT, {0}},
};

INSTANTIATE_TEST_SUITE_P(Mgr, TransitionTest, ::testing::ValuesIn(kTransitions),
                         [](const ::testing::TestParamInfo<TransitionCase> &i) { return std::string(i.param.pszName); });

/* Going online sets the camera up in the order of the recipe: clock first,
 * the alarm subscription, then clear-alarm-control, daylight rule and clock
 * once it is online. */
TEST_F(MgrTest, OnlineCameraIsSubscribedOnceThenResubscribed)
{
    ASSERT_EQ(AddCamera({4}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitState(4, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(4); }));
    std::vector<uint32_t> vecCodes;
    {
        std::lock_guard<std::mutex> lk(Kind().mtx);
        vecCodes = Kind().vecSetCodes;
    }
    EXPECT_EQ(vecCodes, (std::vector<uint32_t>{23, 33, 19, 27, 32, 23}));
    /* kicked off and loaded again: the subscription is renewed (26) */
    ASSERT_EQ(KickOff(4, OAG_DEV_STATE_OFFLINE), 0u);
    EXPECT_EQ(State(4), OAG_DEV_STATE_OFFLINE);
    Poll();
    ASSERT_TRUE(WaitState(4, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(4); }));
    {
        std::lock_guard<std::mutex> lk(Kind().mtx);
        vecCodes = Kind().vecSetCodes;
    }
    EXPECT_EQ(std::count(vecCodes.begin(), vecCodes.end(), 19u), 1);
    EXPECT_EQ(std::count(vecCodes.begin(), vecCodes.end(), 26u), 1);
    ASSERT_TRUE(WaitFor([&] { return ReportedStates(4).size() >= 5; }));
    EXPECT_EQ(ReportedStates(4), (std::vector<uint32_t>{0, 1, 2, 0, 1}));
}

/* ---- Default-user password alternation ---- */

struct PasswdCase {
    const char *pszName;
    const char *pszUser;
    const char *pszPasswd;
    std::vector<std::string> vecTried; /* passwords of three loads in a row */
};

class PasswdTest : public MgrTest, public ::testing::WithParamInterface<PasswdCase> {};

TEST_P(PasswdTest, FailedLoadsAlternateOnlyTheDefaultUsersPasswords)
{
    const PasswdCase &c = GetParam();
    Kind().u32OpenResult = 50002;
    ASSERT_EQ(AddCamera({5}, "127.0.0.1", OAG_LINEIN_PRIVATE, c.pszUser, c.pszPasswd), 0u);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(WaitFor([&] { return Kind().u32Opens.load() == static_cast<uint32_t>(i + 1) && LoadIdle(5); }));
        if (i < 2)
            Poll();
    }
    std::lock_guard<std::mutex> lk(Kind().mtx);
    EXPECT_EQ(Kind().vecPasswords, c.vecTried);
    for (const std::string &str : {std::string("wepsu"), std::string("907185")})
        for (const std::string &strLine : m_log.Severe())
            EXPECT_EQ(strLine.find(str), std::string::npos);
}

const PasswdCase kPasswds[] = {
    {"DefaultUserFirstPassword", "wepsu", "wepsu", {"wepsu", "907185", "wepsu"}},
    {"DefaultUserSecondPassword", "wepsu", "907185", {"907185", "wepsu", "907185"}},
    {"DefaultUserOwnPassword", "wepsu", "mine", {"mine", "mine", "mine"}},
    {"OtherUser", "admin", "wepsu", {"wepsu", "wepsu", "wepsu"}},
};

INSTANTIATE_TEST_SUITE_P(Mgr, PasswdTest, ::testing::ValuesIn(kPasswds),
                         [](const ::testing::TestParamInfo<PasswdCase> &i) { return std::string(i.param.pszName); });

/* An empty setting turns the alternation off. */
TEST_F(MgrTest, EmptyDefaultPasswordSettingTurnsAlternationOff)
{
    char szEmpty[64] = {};
    ASSERT_EQ(Cfg_SetLen(CFG_OAG_DEF_PASSWD_B_CMD, szEmpty, sizeof(szEmpty)), 0u);
    OAG_DEV_PARAM_S stParam = {};
    snprintf(stParam.szUserName, sizeof(stParam.szUserName), "wepsu");
    snprintf(stParam.szUserPasswd, sizeof(stParam.szUserPasswd), "wepsu");
    EXPECT_EQ(OAG_Mgr_AdaptDefaultPasswd(&stParam), 0u);
    EXPECT_STREQ(stParam.szUserPasswd, "wepsu");
}

} // namespace

namespace {

/* ---- The push sequence ---- */

TEST_F(MgrTest, PushFollowsTheOrderTheModulesRelyOn)
{
    ASSERT_EQ(AddCamera({6}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitState(6, OAG_DEV_STATE_ONLINE));
    /* each module's messages may arrive after the last one's */
    ASSERT_TRUE(WaitFor([&] {
        return ReportedStates(6).size() == 2 && m_pSmart->Commands().size() >= 6 && m_pRm->Commands().size() >= 5 &&
               m_pConf->Commands().size() >= 9 && m_pMt->Commands().size() >= 1 && m_pPtz->Commands().size() >= 2;
    }));
    EXPECT_EQ(m_pRm->Commands(), (std::vector<uint16_t>{10104, 10115, 10119, 10105, 10104}));
    EXPECT_EQ(m_pConf->Commands(),
              (std::vector<uint16_t>{10105, 10134, 11010, 10107, 10111, 10112, 10113, 10114, 10126}));
    EXPECT_EQ(m_pMt->Commands(), (std::vector<uint16_t>{11011}));
    EXPECT_EQ(m_pSmart->Commands(), (std::vector<uint16_t>{11030, 10140, 11033, 11032, 11031, 11034}));
    EXPECT_EQ(m_pPtz->Commands(), (std::vector<uint16_t>{11060, 11053}));
    /* the synchronous steps in one global order: capabilities, serial
     * number, base info to conf then rm, ..., PTZ guard, then online */
    const uint64_t u64Cap = m_pRm->Stamps(10115).at(0);
    const uint64_t u64Sn = m_pRm->Stamps(10119).at(0);
    const uint64_t u64BaseConf = m_pConf->Stamps(10105).at(0);
    const uint64_t u64BaseRm = m_pRm->Stamps(10105).at(0);
    const uint64_t u64Motion = m_pConf->Stamps(10111).at(0);
    const uint64_t u64Guard = m_pPtz->Stamps(11053).at(0);
    const uint64_t u64Online = m_pRm->Stamps(10104).at(1);
    EXPECT_LT(u64Cap, u64Sn);
    EXPECT_LT(u64Sn, u64BaseConf);
    EXPECT_LT(u64BaseConf, u64BaseRm);
    EXPECT_LT(u64BaseRm, u64Motion);
    EXPECT_LT(u64Motion, u64Guard);
    EXPECT_LT(u64Guard, u64Online);
    /* the serial number the camera gave travels in 10119 */
    auto vecSn = m_pRm->Take(10119);
    VMP_OBJ_PTR<VMP_PUT_IPC_SERIAL_NUM_INNER_MSG_S> pstSn(VMP_CreatePutIpcSerialNumInnerMsg(0, vecSn.at(0).get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pstSn.get()), 0u);
    EXPECT_STREQ(pstSn->stSerialNum.Body()->szSerialNum, "SN-TEST-1");
    EXPECT_EQ(pstSn->stSerialNum.Body()->stResCode.u8MappingChlIndex, 6);
    /* and in the software report to "mt" */
    ASSERT_TRUE(WaitFor([&] { return m_pMt->Count(11011) == 1; }));
    auto vecSw = m_pMt->Take(11011);
    VMP_OBJ_PTR<VMP_PUT_IPC_SOFTWARE_INNER_MSG_S> pstSw(VMP_CreatePutIpcSoftwareInnerMsg(0, vecSw.at(0).get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pstSw.get()), 0u);
    EXPECT_STREQ(pstSw->stSoftware.Body()->szSerialNum, "SN-TEST-1");
    /* the guard position the basic information read goes to "ptz" */
    auto vecGuard = m_pPtz->Take(11053);
    VMP_OBJ_PTR<VMP_PTZ_GUARD_PUT_INNER_MSG_S> pstGuard(
        VMP_CreatePtzGuardPutInnerMsg(0, vecGuard.at(0).get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pstGuard.get()), 0u);
    EXPECT_EQ(pstGuard->stEnabled.Body()->u32Value, 1u);
    EXPECT_EQ(pstGuard->stGuard.Body()->u32IdleSec, 30u);
    EXPECT_EQ(pstGuard->stGuard.Body()->u32GuardMode, 0u);
    EXPECT_EQ(pstGuard->stGuard.Body()->u32GuardIndex, 2u);
}

/* The camera's own settings reach the modules with the
 * load: alarm inputs and relays, the PTZ option, the image settings,
 * tamper detection and privacy masks as the camera answers them, the
 * camera's own overlays (or the channel's name, hidden, when the camera
 * shows none) and the preset tokens, on the first load and on a reload. */
TEST_F(MgrTest, LoadPutsCarryTheCamerasOwnSettings)
{
    CFG_CHL_NAME_S stName = {ChlCode(9), {}};
    snprintf(stName.szName, sizeof(stName.szName), "Yard");
    ASSERT_EQ(Cfg_Set(CFG_CHL_NAME_CMD, &stName), 0u);
    for (const bool bNoName : {false, true}) {
        SCOPED_TRACE(bNoName ? "no camera name" : "camera name");
        Kind().bNoCameraName = bNoName;
        m_pConf->Clear();
        m_pPtz->Clear();
        if (!bNoName) {
            ASSERT_EQ(AddCamera({9}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
            ASSERT_TRUE(WaitState(9, OAG_DEV_STATE_ONLINE));
        } else {
            ASSERT_EQ(KickOff(9, OAG_DEV_STATE_OFFLINE), 0u);
            ASSERT_EQ(State(9), OAG_DEV_STATE_OFFLINE);
            Poll();
            ASSERT_TRUE(WaitState(9, OAG_DEV_STATE_ONLINE));
        }
        ASSERT_TRUE(WaitFor([&] {
            return LoadIdle(9) && m_pConf->Count(10114) == 1 && m_pPtz->Count(11053) == 1 && m_pPtz->Count(11060) == 1;
        }));

        auto vecSw = m_pConf->Take(10107);
        VMP_OBJ_PTR<VMP_PUT_IPC_SWITCH_INFO_INNER_MSG_S> pstSw(
            VMP_CreatePutIpcSwitchInfoInnerMsg(0, vecSw.at(0).get(), nullptr));
        ASSERT_EQ(VMP_Decode_Req(pstSw.get()), 0u);
        ASSERT_EQ(pstSw->stSwitchIn.Count(), 2u);
        ASSERT_EQ(pstSw->stSwitchOut.Count(), 1u);
        struct {
            const VMP_RES_CODE_S &stCode;
            const char *pszName;
            uint8_t u8Type, u8Chl;
        } const kIo[] = {
            {pstSw->stSwitchIn.At(0)->stResCode, pstSw->stSwitchIn.At(0)->szName, 7, 1},
            {pstSw->stSwitchIn.At(1)->stResCode, pstSw->stSwitchIn.At(1)->szName, 7, 2},
            {pstSw->stSwitchOut.At(0)->stResCode, pstSw->stSwitchOut.At(0)->szName, 8, 1},
        };
        for (const auto &c : kIo) {
            EXPECT_EQ(c.stCode.u8MappingChlIndex, 9u);
            EXPECT_EQ(c.stCode.u8ResType, c.u8Type);
            EXPECT_EQ(c.stCode.u8ChlID, c.u8Chl);
        }
        EXPECT_STREQ(kIo[0].pszName, "door");
        EXPECT_STREQ(kIo[1].pszName, "window");
        EXPECT_EQ(pstSw->stSwitchIn.At(1)->u8AlarmType, 2u);
        EXPECT_EQ(pstSw->stSwitchIn.At(1)->u8Enabled, 0u);
        EXPECT_STREQ(kIo[2].pszName, "siren");
        EXPECT_EQ(pstSw->stSwitchOut.At(0)->u8DefaultStatus, 2u);
        EXPECT_EQ(pstSw->stSwitchOut.At(0)->u32DurationSec, 7u);

        auto vecPtz = m_pConf->Take(11010);
        VMP_OBJ_PTR<VMP_PUT_ONS_PTZ_OPTION_INNER_MSG_S> pstPtz(
            VMP_CreatePutOnsPtzOptionInnerMsg(0, vecPtz.at(0).get(), nullptr));
        ASSERT_EQ(VMP_Decode_Req(pstPtz.get()), 0u);
        EXPECT_EQ(pstPtz->stPtzInfo.Body()->au32Value[5], 6u);
        EXPECT_EQ(pstPtz->stPtzInfo.Body()->u16Value, 10u);
        float fZoomSpeed = 0;
        memcpy(&fZoomSpeed, &pstPtz->stPtzInfo.Body()->au32Value2[8], sizeof(fZoomSpeed));
        EXPECT_EQ(fZoomSpeed, 0.25f);

        auto vecImg = m_pConf->Take(10134);
        VMP_OBJ_PTR<VMP_PUT_IPC_IMAGE_INFO_INNER_MSG_S> pstImg(
            VMP_CreatePutIpcImageInfoInnerMsg(0, vecImg.at(0).get(), nullptr));
        ASSERT_EQ(VMP_Decode_Req(pstImg.get()), 0u);
        EXPECT_EQ(pstImg->stImageBase.Body()->u8Brightness, 128u);
        EXPECT_EQ(pstImg->stImageBase.Body()->u8Saturation, 90u);

        auto vecOsd = m_pConf->Take(10114);
        VMP_OBJ_PTR<VMP_PUT_IPC_OSD_INNER_MSG_S> pstOsd(VMP_CreatePutIpcOsdInnerMsg(0, vecOsd.at(0).get(), nullptr));
        ASSERT_EQ(VMP_Decode_Req(pstOsd.get()), 0u);
        EXPECT_STREQ(pstOsd->stChlHeader.Body()->szName, bNoName ? "Yard" : "Gate 1");
        EXPECT_EQ(pstOsd->stNameOsd.Body()->u32Enable, bNoName ? 0u : 1u);
        EXPECT_EQ(pstOsd->stTimeOsd.Body()->u32Enable, 1u);
        EXPECT_EQ(pstOsd->stTimeOsd.Body()->u32Y, 300u);
        EXPECT_EQ(pstOsd->stOsdAttr.Body()->u8ColorRed, 255u);
        ASSERT_EQ(pstOsd->stTextOverlay.Count(), 1u);
        EXPECT_STREQ(pstOsd->stTextOverlay.At(0)->szText, "Dock");
        EXPECT_EQ(pstOsd->stTextOverlay.At(0)->u32X, 5000u);
        /* the overlay tokens are the ones a later OSD write names */
        OAG_DEV_LIST_S *pstDev = nullptr;
        ASSERT_EQ(OAG_Dev_GetDev(9, &pstDev), 1u);
        {
            std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
            EXPECT_STREQ(pstDev->aszOsdToken[0], "osd-time");
            EXPECT_STREQ(pstDev->aszOsdToken[2], "osd-text");
            EXPECT_EQ(pstDev->au8Display[6], 70u);
            EXPECT_EQ(pstDev->au32AdvImage[22], 3u);
        }
        OAG_Dev_ReleaseDev(pstDev);

        /* tamper and privacy masks as the camera answers them */
        auto vecTamper = m_pConf->Take(10112);
        VMP_OBJ_PTR<VMP_PUT_IPC_TAMPER_PROOF_INNER_MSG_S> pstTamper(
            VMP_CreatePutIPCTamperProofMsg(0, vecTamper.at(0).get(), nullptr));
        ASSERT_EQ(VMP_Decode_Req(pstTamper.get()), 0u);
        EXPECT_EQ(pstTamper->stEnabled.Body()->u32Value, 1u);
        EXPECT_EQ(pstTamper->stSensitive.Body()->u32Sensitive, 3u);
        EXPECT_EQ(pstTamper->stArea.At(0)->u32BottomRightX, 5000u);
        auto vecMask = m_pConf->Take(10113);
        VMP_OBJ_PTR<VMP_PUT_IPC_PRIVACY_MASK_INNER_MSG_S> pstMask(
            VMP_CreatePutIpcPrivacyMaskInnerMsg(0, vecMask.at(0).get(), nullptr));
        ASSERT_EQ(VMP_Decode_Req(pstMask.get()), 0u);
        ASSERT_EQ(pstMask->stArea.Count(), 4u);
        EXPECT_EQ(pstMask->stArea.At(0)->u8Enable, 0u);
        EXPECT_EQ(pstMask->stArea.At(1)->u8AreaIndex, 1u);
        EXPECT_EQ(pstMask->stArea.At(1)->u8Enable, 1u);
        EXPECT_EQ(pstMask->stArea.At(1)->u32BottomRightY, 400u);

        auto vecPreset = m_pPtz->Take(11060);
        VMP_OBJ_PTR<VMP_PTZ_PRESET_PUT_INNER_MSG_S> pstPreset(
            VMP_CreatePtzPresetPutInnerMsg(0, vecPreset.at(0).get(), nullptr));
        ASSERT_EQ(VMP_Decode_Req(pstPreset.get()), 0u);
        ASSERT_EQ(pstPreset->stPresetToken.Count(), 2u);
        EXPECT_STREQ(pstPreset->stPresetToken.At(0)->szToken, "tok1");
        EXPECT_STREQ(pstPreset->stPresetToken.At(1)->szToken, "tok3");
    }
}

struct RefusalCase {
    const char *pszName;
    const char *pszModule;
    uint16_t u16Cmd;
    uint8_t u8Final;
    std::vector<uint32_t> vecReported;
};

class RefusalTest : public MgrTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ARefusedPutDecidesWhetherTheCameraGoesOnline)
{
    const RefusalCase &c = GetParam();
    Peer *pPeer = std::string(c.pszModule) == "conf" ? m_pConf.get() : m_pRm.get();
    pPeer->FailWith(c.u16Cmd, 50500);
    ASSERT_EQ(AddCamera({7}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitFor([&] { return pPeer->Count(c.u16Cmd) >= 1 && LoadIdle(7) && State(7) != 0; }));
    ASSERT_TRUE(WaitFor([&] { return ReportedStates(7).size() >= c.vecReported.size(); }));
    EXPECT_EQ(State(7), c.u8Final);
    EXPECT_EQ(ReportedStates(7), c.vecReported);
    NETWORKBW_INPUT_BW_S stBw = {};
    const VMP_RES_CODE_S stCode = ChlCode(7);
    EXPECT_EQ(NETWORKBW_InputBwGet(&stCode, &stBw) == 0, c.u8Final == OAG_DEV_STATE_ONLINE);
}

const RefusalCase kRefusals[] = {
    {"AlarmInputsRefusedStillOnline", "conf", 10107, OAG_DEV_STATE_ONLINE, {0, 1}},
    {"MotionRefusedStaysOffline", "conf", 10111, OAG_DEV_STATE_OFFLINE, {0}},
    {"CapabilitiesRefusedStaysOffline", "rm", 10115, OAG_DEV_STATE_OFFLINE, {0}},
    {"SerialNumberRefusedStaysOffline", "rm", 10119, OAG_DEV_STATE_OFFLINE, {0}},
};

INSTANTIATE_TEST_SUITE_P(Mgr, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.pszName); });

/* The first load after the channel was added switches main and third
 * stream to H.265 once; a later load leaves them. */
TEST_F(MgrTest, FirstLoadOfANewPrivateCameraSwitchesToH265Once)
{
    Kind().u32EncodeCap = 1u << 7;
    RM_CFG_FLAG_S stFlag = {ChlCode(8), 1};
    ASSERT_EQ(Cfg_Set(CFG_CHL_FIRST_ADD_CMD, &stFlag), 0u);
    uint32_t u32Type = 7;
    ASSERT_EQ(Cfg_SetLen(CFG_STREAM_TYPE_CMD, &u32Type, sizeof(u32Type)), 0u);
    ASSERT_EQ(AddCamera({8}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitState(8, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(8); }));
    auto Switches = [] {
        std::vector<uint32_t> vec;
        std::lock_guard<std::mutex> lk(Kind().mtx);
        for (size_t i = 0; i < Kind().vecSetCodes.size(); i++)
            if (Kind().vecSetCodes[i] == 5)
                vec.push_back(Kind().vecSetArgs[i]);
        return vec;
    };
    EXPECT_EQ(Switches(), (std::vector<uint32_t>{7, 7}));
    ASSERT_EQ(Cfg_Get(CFG_CHL_FIRST_ADD_CMD, &stFlag), 0u);
    EXPECT_EQ(stFlag.u32Flag, 0u);
    /* loaded again: no second switch */
    ASSERT_EQ(KickOff(8, OAG_DEV_STATE_OFFLINE), 0u);
    Poll();
    ASSERT_TRUE(WaitState(8, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(8); }));
    EXPECT_EQ(Switches().size(), 2u);
}

/* Without the H.265 setting or capability nothing is switched. */
TEST_F(MgrTest, FirstLoadWithoutH265AskedSwitchesNothing)
{
    RM_CFG_FLAG_S stFlag = {ChlCode(9), 1};
    ASSERT_EQ(Cfg_Set(CFG_CHL_FIRST_ADD_CMD, &stFlag), 0u);
    uint32_t u32Type = 7;
    ASSERT_EQ(Cfg_SetLen(CFG_STREAM_TYPE_CMD, &u32Type, sizeof(u32Type)), 0u);
    ASSERT_EQ(AddCamera({9}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitState(9, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(9); }));
    std::lock_guard<std::mutex> lk(Kind().mtx);
    EXPECT_EQ(std::count(Kind().vecSetCodes.begin(), Kind().vecSetCodes.end(), 5u), 0);
}

/* A login changed while the load reads the camera's basic information is
 * kept: the read stores only what it learned. */
TEST_F(MgrTest, LoginChangedDuringTheBasicInformationReadIsKept)
{
    Kind().fnInBasicInfo = [] {
        OAG_DEV_LIST_S *pst = nullptr;
        if (OAG_Dev_GetDev(11, &pst) != 1)
            return;
        {
            std::lock_guard<std::mutex> lk(pst->mtxSettings);
            snprintf(pst->stParam.szUserPasswd, sizeof(pst->stParam.szUserPasswd), "changed-pw");
        }
        OAG_Dev_ReleaseDev(pst);
    };
    ASSERT_EQ(AddCamera({11}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitState(11, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(11); }));
    {
        std::lock_guard<std::mutex> lk(Kind().mtx);
        Kind().fnInBasicInfo = nullptr;
    }
    OAG_DEV_LIST_S *pstDev = nullptr;
    ASSERT_EQ(OAG_Dev_GetDev(11, &pstDev), 1u);
    const std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
    OAG_Dev_ReleaseDev(pstDev);
    EXPECT_STREQ(pstParam->szUserPasswd, "changed-pw");
    /* what the read learned is stored */
    EXPECT_EQ(pstParam->u32StreamNum, 2u);
    EXPECT_EQ(pstParam->astProfile[2].u32Width, 1920u);
}

/* The base information (10105) the manager puts for the record, as
 * "conf" receives it: the message and its decoding over it (none, a
 * failure recorded, when it does not come). */
struct BaseInfoPut {
    std::vector<MsgPtr> vecMsgs;
    VMP_OBJ_PTR<VMP_PUT_IPC_BASE_INFO_INNER_MSG_S> pst;
};
BaseInfoPut PutBaseInfo(Peer &stConf, OAG_DEV_LIST_S *pstDev)
{
    BaseInfoPut st;
    stConf.Clear();
    EXPECT_EQ(OAG_Mgr_PutIpcAudioVideoInfo("conf", pstDev), 0u);
    st.vecMsgs = stConf.Take(10105);
    EXPECT_EQ(st.vecMsgs.size(), 1u);
    if (st.vecMsgs.size() != 1)
        return st;
    st.pst.reset(VMP_CreatePutIpcBaseInfoInnerMsg(0, st.vecMsgs[0].get(), nullptr));
    EXPECT_EQ(VMP_Decode_Req(st.pst.get()), 0u);
    return st;
}

/* The base information numbers a camera's streams as "conf" and the stream
 * writes (707) do: main 0, sub 1, third 3; 2 is a private camera's event
 * stream, which sits in the last profile whatever the count of those
 * before it: one entry per valid profile, each with its own values. */
TEST_F(MgrTest, BaseInfoPutNumbersStreamsAsTheStreamWrites)
{
    ASSERT_EQ(AddCamera({12}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitState(12, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(12); }));
    OAG_DEV_LIST_S *pstDev = nullptr;
    ASSERT_EQ(OAG_Dev_GetDev(12, &pstDev), 1u);
    const uint32_t au32Width[OAG_DEV_PROFILE_NUM] = {1920, 1280, 640, 960};
    struct {
        uint32_t au32Valid[OAG_DEV_PROFILE_NUM];
        uint32_t u32Count;
        std::vector<uint8_t> vecSlots;
    } const kCases[] = {
        {{1, 1, 1, 0}, 3, {0, 1, 3}},    /* no event stream */
        {{1, 1, 1, 1}, 4, {0, 1, 3, 2}}, /* main, sub, third, event */
        {{1, 1, 0, 1}, 3, {0, 1, 2}},    /* no third: the event stream still */
        {{1, 0, 0, 1}, 2, {0, 2}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.vecSlots));
        std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
        pstParam->u32StreamNum = c.u32Count;
        for (uint32_t i = 0; i < OAG_DEV_PROFILE_NUM; i++)
            pstParam->astProfile[i] = {
                .u32Width = au32Width[i], .u32Height = 360, .u32BitRateLimit = 512, .u32Valid = c.au32Valid[i]};
        OAG_Dev_StoreParam(pstDev, *pstParam);
        const BaseInfoPut stPut = PutBaseInfo(*m_pConf, pstDev);
        ASSERT_NE(stPut.pst, nullptr);
        const VMP_PUT_IPC_BASE_INFO_INNER_MSG_S *pst = stPut.pst.get();
        ASSERT_EQ(pst->stStreamInfo.Count(), c.vecSlots.size());
        for (uint32_t n = 0; n < c.vecSlots.size(); n++) {
            SCOPED_TRACE(n);
            const uint8_t u8Slot = c.vecSlots[n];
            EXPECT_EQ(pst->stStreamInfo.At(n)->u8StreamSlot, u8Slot);
            EXPECT_EQ(pst->stStreamExt.At(n)->u8StreamSlot, u8Slot);
            EXPECT_EQ(pst->stStreamInfo.At(n)->u16Width,
                      au32Width[u8Slot == 2 ? OAG_DEV_PROFILE_EVENT : u8Slot == 3 ? 2 : u8Slot]);
        }
    }
    OAG_Dev_ReleaseDev(pstDev);
}

/* A worker stores re-read encoders while the base information goes out:
 * each message carries one stored state whole, never streams of one state
 * with the values of the other. */
/* IE 670 of the base information: the camera's netmask (network order)
 * and gateway as its basic information gave them, zero when it gave none;
 * the image template the basic information learnt goes to the record. */
TEST_F(MgrTest, BaseInfoPutCarriesTheCamerasNetmaskAndGateway)
{
    ASSERT_EQ(AddCamera({11}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitState(11, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(11); }));
    OAG_DEV_LIST_S *pstDev = nullptr;
    ASSERT_EQ(OAG_Dev_GetDev(11, &pstDev), 1u);
    struct {
        const char *pszMask;
        const char *pszGateway;
        uint8_t au8Mask[4];
        uint8_t au8Gateway[4];
    } const kCases[] = {
        {"255.255.255.0", "192.0.2.1", {255, 255, 255, 0}, {192, 0, 2, 1}},
        {"255.255.240.0", "10.1.0.254", {255, 255, 240, 0}, {10, 1, 0, 254}},
        {"", "", {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszMask);
        std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
        snprintf(pstParam->szNetmask, sizeof(pstParam->szNetmask), "%s", c.pszMask);
        snprintf(pstParam->szGateway, sizeof(pstParam->szGateway), "%s", c.pszGateway);
        OAG_Dev_StoreCamInfo(pstDev, *pstParam);
        const BaseInfoPut stPut = PutBaseInfo(*m_pConf, pstDev);
        ASSERT_NE(stPut.pst, nullptr);
        const VMP_PUT_IPC_BASE_INFO_INNER_MSG_S *pst = stPut.pst.get();
        const VMP_NET_MASK_GW_S *pstMg = pst->stMaskGw.Body();
        ASSERT_NE(pstMg, nullptr);
        EXPECT_EQ(memcmp(&pstMg->u32Netmask, c.au8Mask, 4), 0);
        EXPECT_EQ(memcmp(pstMg->stGateway.au8Addr, c.au8Gateway, 4), 0);
    }
    /* a template the read learnt replaces the record's; one it did not
     * learn leaves it */
    struct {
        uint32_t u32Read, u32Scene, u32Want;
    } const kScenes[] = {{1, 3, 3}, {0, 7, 3}, {1, 0, 0}};
    for (const auto &c : kScenes) {
        std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
        pstParam->u32SceneRead = c.u32Read;
        pstParam->u32Scene = c.u32Scene;
        OAG_Dev_StoreCamInfo(pstDev, *pstParam);
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        EXPECT_EQ(pstDev->au32ImageTemplate[1], c.u32Want) << c.u32Read << " " << c.u32Scene;
    }
    OAG_Dev_ReleaseDev(pstDev);
}

TEST_F(MgrTest, BaseInfoPutCarriesOneStateWhileAWorkerStoresParameters)
{
    ASSERT_EQ(AddCamera({10}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitState(10, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(10); }));
    OAG_DEV_LIST_S *pstDev = nullptr;
    ASSERT_EQ(OAG_Dev_GetDev(10, &pstDev), 1u);
    struct Stream {
        uint16_t u16Width, u16Height;
        uint32_t u32BitRate;
    };
    const std::vector<Stream> vecA = {{1920, 1080, 4096}, {1280, 720, 2048}};
    const std::vector<Stream> vecB = {{2560, 1440, 8192}, {704, 576, 512}, {640, 360, 256}};
    auto Make = [&](const std::vector<Stream> &vec) {
        std::unique_ptr<OAG_DEV_PARAM_S> pst = OAG_Dev_CopyParam(pstDev);
        pst->u32StreamNum = static_cast<uint32_t>(vec.size());
        for (uint32_t i = 0; i < 3; i++) {
            pst->astProfile[i] = OAG_STREAM_PROFILE_S{};
            if (i < vec.size())
                pst->astProfile[i] = {.u32Width = vec[i].u16Width, .u32Height = vec[i].u16Height,
                                      .u32BitRateLimit = vec[i].u32BitRate, .u32Valid = 1};
        }
        return pst;
    };
    const std::unique_ptr<OAG_DEV_PARAM_S> pstKept = OAG_Dev_CopyParam(pstDev);
    const std::unique_ptr<OAG_DEV_PARAM_S> pstA = Make(vecA), pstB = Make(vecB);
    std::atomic<bool> bStop{false};
    std::atomic<uint32_t> u32Stores{0};
    std::thread thWriter([&] {
        for (uint32_t n = 0; !bStop; n++) {
            OAG_Dev_StoreParam(pstDev, n % 2 == 0 ? *pstA : *pstB);
            u32Stores = n + 1;
        }
    });
    while (u32Stores == 0)
        std::this_thread::yield();
    m_pConf->Clear();
    constexpr uint32_t kPuts = 200;
    uint32_t u32Failed = 0;
    for (uint32_t i = 0; i < kPuts; i++)
        u32Failed += OAG_Mgr_PutIpcAudioVideoInfo("conf", pstDev) != 0 ? 1 : 0;
    bStop = true;
    thWriter.join();
    OAG_Dev_StoreParam(pstDev, *pstKept);
    OAG_Dev_ReleaseDev(pstDev);
    EXPECT_EQ(u32Failed, 0u);
    const std::vector<MsgPtr> vecMsgs = m_pConf->Take(10105);
    ASSERT_EQ(vecMsgs.size(), kPuts);
    uint32_t u32Torn = 0;
    for (const MsgPtr &pMsg : vecMsgs) {
        VMP_OBJ_PTR<VMP_PUT_IPC_BASE_INFO_INNER_MSG_S> pst(VMP_CreatePutIpcBaseInfoInnerMsg(0, pMsg.get(), nullptr));
        ASSERT_EQ(VMP_Decode_Req(pst.get()), 0u);
        const std::vector<Stream> &vecWant = pst->stStreamInfo.Count() == 2 ? vecA : vecB;
        bool bWhole = pst->stStreamInfo.Count() == vecWant.size();
        for (uint32_t n = 0; bWhole && n < vecWant.size(); n++) {
            const VMP_VIDEO_INFO_V2_S &st = *pst->stStreamInfo.At(n);
            bWhole = st.u16Width == vecWant[n].u16Width && st.u16Height == vecWant[n].u16Height &&
                     st.u32BitRate == vecWant[n].u32BitRate;
        }
        u32Torn += bWhole ? 0 : 1;
    }
    EXPECT_EQ(u32Torn, 0u);
}

} // namespace

namespace {

/* ---- Add, modify, delete, kick-off ---- */

bool HasRecord(uint32_t u32Chl)
{
    OAG_DEV_LIST_S *pst = nullptr;
    if (OAG_Dev_GetDev(u32Chl, &pst) != 1)
        return false;
    OAG_Dev_ReleaseDev(pst);
    return true;
}

/* A modify request of the channel with the given login and protocol. */
uint32_t Modify(MgrTest *, Peer *pTest, std::function<uint32_t(uint16_t, VMP_MSG_OBJ_S *)> fnSend, uint8_t u8Chl,
                const char *pszAddr, uint8_t u8Protocol, const char *pszPasswd, const uint8_t *pu8Mac = nullptr)
{
    VMP_OBJ_PTR<VMP_IPC_MOD_MSG_S> pstObj(VMP_CreateIpcModMsg(pTest->Id(), nullptr, nullptr));
    pstObj->stMacInfo.u32Present = pu8Mac != nullptr ? 1 : 0;
    EXPECT_EQ(VMP_Encode_Req(pstObj.get()), 0u);
    *pstObj->stResCode.Body() = ChlCode(u8Chl);
    EXPECT_EQ(BP_inet_pton(2, pszAddr, &pstObj->stServerAddr.Body()->stAddr), 0u);
    pstObj->stServerAddr.Body()->u16Port = VmpClosedPort();
    snprintf(pstObj->stAccount.Body()->szUserName, 20, "admin");
    snprintf(pstObj->stAccount.Body()->szPassword, 64, "%s", pszPasswd);
    *pstObj->stIpcAttr.Body() = VMP_IPC_ATTR_S{u8Protocol, 1, 0, 0};
    if (pu8Mac != nullptr)
        memcpy(pstObj->stMacInfo.Body()->au8Mac, pu8Mac, 6);
    return fnSend(10101, pstObj.get());
}

class HandlerTest : public MgrTest {
protected:
    uint32_t Mod(uint8_t u8Chl, uint8_t u8Protocol, const char *pszPasswd, const uint8_t *pu8Mac = nullptr)
    {
        return Modify(this, m_pTest.get(), [this](uint16_t u16, VMP_MSG_OBJ_S *p) { return SendToMgr(u16, p); },
                      u8Chl, "127.0.0.1", u8Protocol, pszPasswd, pu8Mac);
    }
    uint32_t Del(uint8_t u8Chl)
    {
        VMP_OBJ_PTR<VMP_IPC_DEL_MSG_S> pstObj(VMP_CreateIpcDelMsg(m_pTest->Id(), nullptr, nullptr));
        EXPECT_EQ(VMP_Encode_Req(pstObj.get()), 0u);
        *pstObj->stResCode.Body() = ChlCode(u8Chl);
        return SendToMgr(10102, pstObj.get());
    }
    void Online(uint8_t u8Chl)
    {
        ASSERT_EQ(AddCamera({u8Chl}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
        ASSERT_TRUE(WaitState(u8Chl, OAG_DEV_STATE_ONLINE));
        ASSERT_TRUE(WaitFor([&] { return LoadIdle(u8Chl) && ReportedStates(u8Chl).size() == 2; }));
    }
};

TEST_F(HandlerTest, AddListsTheGoodEntriesAndAnswersSuccess)
{
    Kind().u32OpenResult = 50002;
    /* the middle entry names a channel the list does not have */
    ASSERT_EQ(AddCamera({10, 99, 11}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
    EXPECT_TRUE(HasRecord(10));
    EXPECT_TRUE(HasRecord(11));
    EXPECT_TRUE(m_log.Has("Failed to add device channel index:[99]"));
    /* each good entry got its first check at once: a load ran */
    ASSERT_TRUE(WaitFor([&] { return ReportedStates(10).size() == 2 && ReportedStates(11).size() == 2; }));
    /* an unknown user-defined protocol lists nothing, still success */
    ASSERT_EQ(AddCamera({12}, "127.0.0.1", 150), 0u);
    EXPECT_FALSE(HasRecord(12));
}

TEST_F(HandlerTest, ModifyDecidesOnReloadAndGoesOfflineWhenNeeded)
{
    Online(13);
    /* nothing that matters changed */
    EXPECT_EQ(Mod(13, OAG_LINEIN_PRIVATE, "pw"), 0u);
    EXPECT_TRUE(m_log.Has("Dev info is not changed."));
    EXPECT_EQ(State(13), OAG_DEV_STATE_ONLINE);
    /* a new password: offline (reported), bandwidth given back, the next
     * poll loads with the new one */
    EXPECT_EQ(Mod(13, OAG_LINEIN_PRIVATE, "new-pw"), 0u);
    EXPECT_EQ(State(13), OAG_DEV_STATE_OFFLINE);
    NETWORKBW_INPUT_BW_S stBw = {};
    const VMP_RES_CODE_S stCode = ChlCode(13);
    EXPECT_NE(NETWORKBW_InputBwGet(&stCode, &stBw), 0u);
    Poll();
    ASSERT_TRUE(WaitState(13, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(13); }));
    {
        std::lock_guard<std::mutex> lk(Kind().mtx);
        EXPECT_EQ(Kind().vecPasswords.back(), "new-pw");
    }
    ASSERT_TRUE(WaitFor([&] { return ReportedStates(13).size() >= 5; }));
    EXPECT_EQ(ReportedStates(13), (std::vector<uint32_t>{0, 1, 2, 0, 1}));
    EXPECT_EQ(OptLogMinors(), (std::vector<uint32_t>{304, 305, 304}));
    /* unknown channel */
    EXPECT_EQ(Mod(14, OAG_LINEIN_PRIVATE, "pw"), 102u);
}

/* A reload that fails after the record was cleared leaves the camera in
 * state 2, reported, not "online" with an empty record. */
TEST_F(HandlerTest, ModifyWhoseReloadFailsSetsOffline)
{
    CFG_CUSTOM_PROTOCOL_S stProto = {};
    stProto.u32ProtocolNo = 120;
    stProto.u32ProtocolType = 4;
    stProto.u32Transport = 2; /* no such transport: the reload refuses it */
    ASSERT_EQ(Cfg_Set(CFG_CUSTOM_PROTOCOL_CMD, &stProto), 0u);
    Online(15);
    EXPECT_EQ(Mod(15, 120, "pw"), 112u);
    EXPECT_EQ(State(15), OAG_DEV_STATE_OFFLINE);
    ASSERT_TRUE(WaitFor([&] { return ReportedStates(15).size() == 3; }));
    EXPECT_EQ(ReportedStates(15).back(), OAG_DEV_STATE_OFFLINE);
}

TEST_F(HandlerTest, ModifyWithoutMacForgetsTheMacAndTellsSpnp)
{
    Kind().u32OpenResult = 50002;
    ASSERT_EQ(AddCamera({16}, "127.0.0.1", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(16) && ReportedStates(16).size() == 2; }));
    const uint8_t au8Mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(Mod(16, OAG_LINEIN_PRIVATE, "pw", au8Mac), 0u);
    EXPECT_TRUE(m_log.Has("Mac is changed Old: New:001122334455."));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(16); }));
    m_pSpnp->Clear();
    EXPECT_EQ(Mod(16, OAG_LINEIN_PRIVATE, "pw"), 0u);
    ASSERT_TRUE(WaitFor([&] { return m_pSpnp->Count(10136) == 1; }));
    auto vec = m_pSpnp->Take(10136);
    VMP_OBJ_PTR<VMP_PUT_IPC_SENDRARP_INFO_INNER_MSG_S> pstObj(
        VMP_CreatePutIpcSendrarpInfoInnerMsg(0, vec.at(0).get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pstObj.get()), 0u);
    ASSERT_EQ(pstObj->stRarp.Count(), 1u);
    EXPECT_EQ(pstObj->stRarp.At(0)->u32SendRarp, 0u);
    EXPECT_EQ(memcmp(pstObj->stRarp.At(0)->au8Mac, au8Mac, 6), 0);
    OAG_DEV_LIST_S *pst = nullptr;
    ASSERT_EQ(OAG_Dev_GetDev(16, &pst), 1u);
    EXPECT_STREQ(pst->szMac, "");
    OAG_Dev_ReleaseDev(pst);
}

/* A camera that passes its load but whose stream is lost each time it
 * comes online (its stream refused): the first two losses are checked
 * again within a second, the third waits 10 s, past the next poll. A
 * main stream that starts (the media's streams-in event) or a modify of the
 * camera ends that wait: the next poll brings it back. */
TEST_F(HandlerTest, AStreamStartedOrAModifyEndsTheWaitOfACameraWhoseStreamKeepsBeingLost)
{
    const uint8_t u8Chl = 6;
    Online(u8Chl);
    const auto fnLoseThreeTimes = [&] {
        for (int i = 0; i < 3; i++) {
            /* a poll's check may bring it back too: the loss is the report */
            const auto fnLosses = [&] {
                const std::vector<uint32_t> vec = ReportedStates(u8Chl);
                return std::count(vec.begin(), vec.end(), uint32_t{OAG_DEV_STATE_UNREACHABLE});
            };
            const auto lBefore = fnLosses();
            OAG_Mgr_CameraLost(u8Chl);
            ASSERT_TRUE(WaitFor([&] { return fnLosses() > lBefore; })) << "loss " << i;
            /* a request after it: the manager is done with the loss */
            ASSERT_EQ(KickOff(99, OAG_DEV_STATE_OFFLINE), 102u);
            if (i == 2)
                break;
            oagtest::AdvanceSettled(m_pstMgr->hModHandle, 1000);
            ASSERT_TRUE(WaitState(u8Chl, OAG_DEV_STATE_ONLINE)) << "loss " << i;
            ASSERT_TRUE(WaitFor([&] { return LoadIdle(u8Chl); }));
        }
        ASSERT_TRUE(m_log.Has("Channel:6 lost its camera's stream 3 times in a row without it starting, next try in 10 s."));
    };
    const struct {
        const char *pszName;
        std::function<void()> fnEnd;
    } astCase[] = {
        {"the main stream started",
         [&] {
             uint8_t au8Data[16] = {};
             const VMP_RES_CODE_S stCode = ChlCode(u8Chl);
             const uint32_t au32Streams[2] = {2, 1}; /* two streams, the main one started */
             memcpy(au8Data, &stCode, sizeof(stCode));
             memcpy(au8Data + 8, au32Streams, sizeof(au32Streams));
             BP_EVENT_S stEv = {.u32Major = 5, .u32Minor = 4, .u32DataLen = sizeof(au8Data), .pData = au8Data};
             ASSERT_EQ(BP_SendEvent(m_pTest->Handle(), &stEv), 0u);
             ASSERT_EQ(KickOff(99, OAG_DEV_STATE_OFFLINE), 102u); /* taken after the event */
         }},
        {"the camera was modified", [&] { ASSERT_EQ(Mod(u8Chl, OAG_LINEIN_PRIVATE, "new-pw"), 0u); }},
    };
    for (const auto &stCase : astCase) {
        SCOPED_TRACE(stCase.pszName);
        ASSERT_NO_FATAL_FAILURE(fnLoseThreeTimes());
        ASSERT_NO_FATAL_FAILURE(stCase.fnEnd());
        Poll();
        EXPECT_TRUE(WaitState(u8Chl, OAG_DEV_STATE_ONLINE)) << "not back at the next poll";
        ASSERT_TRUE(WaitFor([&] { return LoadIdle(u8Chl); }));
        /* back from a wait or not: the next case starts online */
        for (uint32_t i = 0; i < 3 && State(u8Chl) != OAG_DEV_STATE_ONLINE; i++)
            Poll();
        ASSERT_TRUE(WaitState(u8Chl, OAG_DEV_STATE_ONLINE));
        ASSERT_TRUE(WaitFor([&] { return LoadIdle(u8Chl); }));
    }
}

TEST_F(HandlerTest, DeleteOfAnOnlineCameraReleasesItsBandwidthSilently)
{
    Online(17);
    const VMP_RES_CODE_S stCode = ChlCode(17);
    NETWORKBW_INPUT_BW_S stBw = {};
    ASSERT_EQ(NETWORKBW_InputBwGet(&stCode, &stBw), 0u);
    EXPECT_EQ(Del(17), 0u);
    EXPECT_FALSE(HasRecord(17));
    EXPECT_NE(NETWORKBW_InputBwGet(&stCode, &stBw), 0u);
    EXPECT_EQ(ReportedStates(17), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(Del(17), 102u);
}

TEST_F(HandlerTest, KickOffOfAnUnknownChannelIs102)
{
    EXPECT_EQ(KickOff(18, OAG_DEV_STATE_OFFLINE), 102u);
}

/* The recorder's address changed: every camera that is not plug-and-play
 * is subscribed again and told the old and new address. */
TEST_F(HandlerTest, RecorderAddressChangeResubscribesCameras)
{
    Online(19);
    {
        std::lock_guard<std::mutex> lk(Kind().mtx);
        Kind().vecSetCodes.clear();
        Kind().vecSetArgs.clear();
    }
    BP_ADDR_S astAddr[2] = {};
    ASSERT_EQ(BP_inet_pton(2, "10.0.0.1", &astAddr[0]), 0u);
    ASSERT_EQ(BP_inet_pton(2, "10.0.0.2", &astAddr[1]), 0u);
    BP_EVENT_S stEv = {.u32Major = 1, .u32Minor = 2, .u32DataLen = sizeof(astAddr), .pData = astAddr};
    ASSERT_EQ(BP_SendEvent(m_pTest->Handle(), &stEv), 0u);
    ASSERT_TRUE(WaitFor([] {
        std::lock_guard<std::mutex> lk(Kind().mtx);
        return Kind().vecSetCodes.size() >= 2;
    }));
    std::lock_guard<std::mutex> lk(Kind().mtx);
    EXPECT_EQ(Kind().vecSetCodes, (std::vector<uint32_t>{26, 49}));
    EXPECT_EQ(Kind().vecSetArgs.at(0), 1u);
    EXPECT_TRUE(m_log.Has("ip changed, new ip is 10.0.0.2."));
}

/* A new HTTP port: cameras of the private kind get their alarm
 * subscription set again (code 26 with 1), a GB/T 28181 camera nothing;
 * the other port minors of the mask change nothing. */
TEST_F(HandlerTest, HttpPortChangeResubscribesPrivateKindCamerasOnly)
{
    InstallTestKind(OAG_LINEIN_GB28181);
    Online(9);
    ASSERT_EQ(AddCamera({10}, "127.0.0.1", OAG_LINEIN_GB28181), 0u);
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(10) && ReportedStates(10).size() == 1; }));
    const struct {
        uint32_t u32Minor;
        std::vector<uint32_t> vecCodes;
    } astCase[] = {{0x20000, {}}, {0x10, {}}, {0x400000, {26}}};
    for (const auto &c : astCase) {
        SCOPED_TRACE(c.u32Minor);
        {
            std::lock_guard<std::mutex> lk(Kind().mtx);
            Kind().vecSetCodes.clear();
            Kind().vecSetArgs.clear();
        }
        uint16_t u16Port = 8080;
        BP_EVENT_S stEv = {.u32Major = 1, .u32Minor = c.u32Minor, .u32DataLen = sizeof(u16Port), .pData = &u16Port};
        ASSERT_EQ(BP_SendEvent(m_pTest->Handle(), &stEv), 0u);
        ASSERT_TRUE(ModSettled(m_pstMgr->hModHandle));
        std::lock_guard<std::mutex> lk(Kind().mtx);
        EXPECT_EQ(Kind().vecSetCodes, c.vecCodes);
        if (!c.vecCodes.empty()) {
            EXPECT_EQ(Kind().vecSetArgs.at(0), 1u);
        }
    }
    RemoveTestKind(OAG_LINEIN_GB28181);
}

} // namespace

namespace {

/* ---- A camera on a link of its own ---- */

/* The test moves itself into a network namespace of its own (lo up) and
 * links a camera namespace to it, so it can take the camera's link down
 * without touching the host. Later tests of this binary run there too. */
class LinkTest : public MgrTest {
protected:
    void SetUp() override
    {
        if (!NetNsLab::Usable())
            GTEST_SKIP() << "needs root and iproute2";
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        m_pLab = std::make_unique<NetNsLab>(m_root.Dir());
        ASSERT_EQ(Run({"/usr/sbin/ip", "link", "set", "lo", "up"}), 0);
        m_strCam = m_pLab->AddNs("cam");
        ASSERT_FALSE(m_strCam.empty());
        ASSERT_EQ(Run({"/usr/sbin/ip", "link", "add", "mgr0", "type", "veth", "peer", "name", "cam0", "netns", m_strCam}),
                  0);
        ASSERT_EQ(Run({"/usr/sbin/ip", "addr", "add", "10.77.0.1/24", "dev", "mgr0"}), 0);
        ASSERT_EQ(Run({"/usr/sbin/ip", "link", "set", "mgr0", "up"}), 0);
        ASSERT_EQ(m_pLab->Exec(m_strCam, {"/usr/sbin/ip", "addr", "add", "10.77.0.2/24", "dev", "cam0"}), 0);
        ASSERT_EQ(m_pLab->Exec(m_strCam, {"/usr/sbin/ip", "link", "set", "cam0", "up"}), 0);
        MgrTest::SetUp();
    }
    void TearDown() override
    {
        if (m_pLab != nullptr)
            MgrTest::TearDown();
        m_pLab.reset();
    }
    int Run(const std::vector<std::string> &vecArgv)
    {
        TestProcess proc(vecArgv, m_root.Dir());
        int s32Code = -1;
        return proc.Wait(kTestProcessWaitMs, &s32Code) ? s32Code : -1;
    }
    /* One poll and the three unanswered echoes of its check (1 s each). */
    void PollUnanswered()
    {
        Poll();
        for (int i = 0; i < 3; i++)
            oagtest::AdvanceSettled(m_pstMgr->hModHandle, 1000);
    }
    /* The recorder's first NIC is the link to the camera, so the check's
     * ARP goes out there and the camera namespace answers it. */
    void NicTowardsCamera()
    {
        CFG_NIC_NAME_S stName{};
        snprintf(stName.szName, sizeof(stName.szName), "mgr0");
        ASSERT_EQ(Cfg_Set(CFG_NIC_NAME_CMD, &stName), 0u);
        CFG_IP_ADDR_S stIp{};
        stIp.stIp.u16Prefix = 24;
        ASSERT_EQ(BP_inet_pton(2, "10.77.0.1", &stIp.stIp.stAddr), 0u);
        ASSERT_EQ(Cfg_SetLen(CFG_IP_ADDR_CMD, &stIp, sizeof(stIp)), 0u);
    }
    /* The camera link's MAC as the manager writes it ("0a1b2c3d4e5f"). */
    std::string CameraMac()
    {
        std::string strOut;
        (void)m_pLab->Exec(m_strCam, {"/usr/sbin/ip", "-o", "link", "show", "cam0"}, &strOut);
        const size_t ulAt = strOut.find("link/ether ");
        std::string strMac;
        for (size_t i = ulAt == std::string::npos ? strOut.size() : ulAt + 11; i < strOut.size() && strOut[i] != ' '; i++)
            if (strOut[i] != ':')
                strMac += strOut[i];
        return strMac;
    }
    static std::string MacOf(uint32_t u32Chl)
    {
        OAG_DEV_LIST_S *pst = nullptr;
        if (OAG_Dev_GetDev(u32Chl, &pst) != 1)
            return "?";
        const std::string str = pst->szMac;
        OAG_Dev_ReleaseDev(pst);
        return str;
    }
    std::unique_ptr<NetNsLab> m_pLab;
    std::string m_strCam;
};

TEST_F(LinkTest, LinkDownTwoMissedChecksUnreachableLinkUpOnlineAgain)
{
    ASSERT_EQ(AddCamera({20}, "10.77.0.2", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitState(20, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(20) && ReportedStates(20).size() == 2; }));
    const VMP_RES_CODE_S stCode = ChlCode(20);
    NETWORKBW_INPUT_BW_S stBw = {};
    ASSERT_EQ(NETWORKBW_InputBwGet(&stCode, &stBw), 0u);

    ASSERT_EQ(Run({"/usr/sbin/ip", "link", "set", "mgr0", "down"}), 0);
    PollUnanswered();
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(20); }));
    EXPECT_EQ(State(20), OAG_DEV_STATE_ONLINE) << "one missed check is not enough";
    PollUnanswered();
    ASSERT_TRUE(WaitState(20, OAG_DEV_STATE_UNREACHABLE));
    ASSERT_TRUE(WaitFor([&] { return ReportedStates(20).size() == 3; }));
    EXPECT_EQ(ReportedStates(20), (std::vector<uint32_t>{0, 1, 3}));
    EXPECT_NE(NETWORKBW_InputBwGet(&stCode, &stBw), 0u) << "bandwidth released";

    ASSERT_EQ(Run({"/usr/sbin/ip", "link", "set", "mgr0", "up"}), 0);
    Poll();
    ASSERT_TRUE(WaitState(20, OAG_DEV_STATE_ONLINE));
    /* the "online" entry is written after the state is reported */
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(20) && ReportedStates(20).size() == 5; }));
    EXPECT_EQ(ReportedStates(20), (std::vector<uint32_t>{0, 1, 3, 0, 1}));
    EXPECT_EQ(OptLogMinors(), (std::vector<uint32_t>{304, 305, 304}));
}

/* The check of a camera on the recorder's own link asks its MAC by ARP
 * and brings it online by that MAC. A channel recorded with the MAC holds
 * the address: a second channel there without a MAC stays out. Once the
 * second channel is recorded with the same MAC and comes online, the first
 * is kicked off and loses the MAC: "spnp" stops answering RARP for it and
 * "rm" is told to forget it. */
TEST_F(LinkTest, ArpFindsTheCameraAndTheNextChannelOnlineWithItsMacCleansTheFirst)
{
    ASSERT_NO_FATAL_FAILURE(NicTowardsCamera());
    const std::string strMac = CameraMac();
    ASSERT_EQ(strMac.size(), 12u);
    uint8_t au8Mac[6] = {};
    for (size_t i = 0; i < 6; i++)
        au8Mac[i] = static_cast<uint8_t>(std::stoul(strMac.substr(2 * i, 2), nullptr, 16));
    auto ModMac = [&](uint8_t u8Chl) {
        return Modify(this, m_pTest.get(), [this](uint16_t u16, VMP_MSG_OBJ_S *p) { return SendToMgr(u16, p); },
                      u8Chl, "10.77.0.2", OAG_LINEIN_PRIVATE, "pw", au8Mac);
    };

    ASSERT_EQ(AddCamera({19}, "10.77.0.2", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitState(19, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(19); }));
    EXPECT_TRUE(m_log.Has("Arp responses IP:10.77.0.2 Mac:" + strMac));
    EXPECT_TRUE(m_log.Has("Channel:19 [Priority 2] GoOnLine."));
    EXPECT_FALSE(m_log.Has("not in the broadcast domain"));
    /* recorded with the MAC: offline, back at the next check by the MAC */
    ASSERT_EQ(ModMac(19), 0u);
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(19); }));
    Poll();
    ASSERT_TRUE(WaitState(19, OAG_DEV_STATE_ONLINE));
    EXPECT_TRUE(m_log.Has("Channel:19 [Priority 1] GoOnLine."));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(19); }));
    EXPECT_EQ(MacOf(19), strMac);

    ASSERT_EQ(AddCamera({20}, "10.77.0.2", OAG_LINEIN_PRIVATE), 0u);
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(20); }));
    Poll();
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(20); }));
    EXPECT_NE(State(20), OAG_DEV_STATE_ONLINE) << "the address is channel 19's";
    EXPECT_FALSE(m_log.Has("Channel:20 [Priority 2] GoOnLine."));

    m_pSpnp->Clear();
    m_pRm->Clear();
    ASSERT_EQ(ModMac(20), 0u);
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(20); }));
    Poll();
    ASSERT_TRUE(WaitState(20, OAG_DEV_STATE_ONLINE));
    ASSERT_TRUE(WaitFor([&] { return LoadIdle(20) && m_pRm->Count(10125) == 1; }));
    EXPECT_TRUE(m_log.Has("Channel:20 is Online, Clean channel:19's Mac which has the same Mac:" + strMac + "."));
    EXPECT_EQ(State(19), OAG_DEV_STATE_OFFLINE) << "kicked off";
    EXPECT_EQ(MacOf(19), "");
    EXPECT_EQ(MacOf(20), strMac);
    const std::vector<MsgPtr> vecClean = m_pRm->Take(10125);
    VMP_OBJ_PTR<VMP_CLEAN_CHANNEL_MAC_MSG_S> pstClean(
        VMP_CreateCleanChannelMacMsg(0, vecClean.at(0).get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pstClean.get()), 0u);
    EXPECT_EQ(pstClean->stResCode.Body()->u8MappingChlIndex, 19);
    /* spnp hears of it on a path of its own, which may come after the clean */
    bool bRarp = false;
    EXPECT_TRUE(WaitFor([&] {
        for (const MsgPtr &pMsg : m_pSpnp->Take(10136)) {
            VMP_OBJ_PTR<VMP_PUT_IPC_SENDRARP_INFO_INNER_MSG_S> pstRarp(
                VMP_CreatePutIpcSendrarpInfoInnerMsg(0, pMsg.get(), nullptr));
            EXPECT_EQ(VMP_Decode_Req(pstRarp.get()), 0u);
            for (uint32_t k = 0; k < pstRarp->stRarp.Count(); k++) {
                const VMP_IPC_RARP_INFO_S &st = *pstRarp->stRarp.At(k);
                if (st.stResCode.u8MappingChlIndex != 19)
                    continue;
                bRarp = true;
                EXPECT_EQ(st.u32SendRarp, 0u);
                EXPECT_EQ(memcmp(st.au8Mac, au8Mac, 6), 0);
            }
        }
        return bRarp;
    })) << "spnp told about channel 19";
}

} // namespace
