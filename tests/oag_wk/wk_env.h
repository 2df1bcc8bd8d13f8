/*
 * The worker tests' fixture: a root with 4 analog and 16 digital channels,
 * the ONVIF device simulator once per suite, "oag_ctrl" with its workers,
 * "oag_mgr" and "oag_common", collectors standing for "ptz" (the sender)
 * and "conf", and an ONVIF camera on mapping index 3 (global channel 7)
 * opened through a test device kind of access type 1 whose channel data
 * point at the simulator.
 */
#ifndef NVR_TESTS_OAG_WK_WK_ENV_H
#define NVR_TESTS_OAG_WK_WK_ENV_H

#include <cmath>
#include <cstdlib>
#include <deque>
#include <vector>
#include <cstring>
#include <memory>
#include <string>

#include "platform/cfg/cfg.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_dev_chl_onvif.h"
#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif.h"
#include "src/ptz/ptz_cfg.h"
#include "src/rm/rm_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_preset.h"
#include "src/vmp_msg/vmp_msg_ptz.h"
#include "tests/oag/oag_test_env.h"
#include "tests/support/onvif_sim/onvif_sim_peer.h"
#include "tests/support/vmp_client.h"

uint32_t CORE_RegCfgRecords();

namespace wktest {

using namespace oagtest;

constexpr uint8_t kMapping = 3; /* global channel 7 with 4 analog channels */
constexpr uint32_t kGlobalChl = 7;

/* What the test kind answers and records besides the channel data. */
struct KindState {
    std::string strPtzUrl, strImagingUrl, strMediaUrl, strPlusUrl;
    uint32_t u32PtzAvailable = 1;
    std::atomic<uint32_t> u32AdvancedReads{0};
    std::atomic<uint32_t> u32DisplaySets{0};
    std::atomic<uint32_t> u32AdvancedSets{0};
    uint32_t u32LastItem = 0;       /* changed item of the last image write */
    uint32_t u32ReadBackIris = 0;   /* what the camera answers for the iris */
    OAG_IMAGE_ADVANCED_S stAdvanced = {}; /* last advanced settings written */
    std::deque<uint32_t> dqMotionResults; /* answers of motion writes in turn (empty: 0) */
    std::vector<OAG_MOTION_CFG_S> vecMotion;
    std::string strSnapUrl; /* where the camera's picture is fetched from */
    std::atomic<uint32_t> u32Reboots{0};
    uint32_t u32UpgradeResult = 0;
    std::vector<uint8_t> vecUpgradeChl;     /* channel byte of each upgrade start */
    std::vector<uint8_t> vecUpgradeStatChl; /* and of each state poll */
    OAG_ONVIF_PTZ_GUARD_S stGuard = {};
    std::string strTalkUrl;      /* stream profile 0's address (talk) */
    char szReplayUrl[512] = {};  /* the camera's replay address */
};
inline KindState *g_pstKind = nullptr;

/* A camera of access type 1 whose data point at the simulator. */
struct TestOnvifDev : OAG_DEV_S, OAG_ONVIF_CHL_SRC_S {
    OAG_ONVIF_PTZ_PROFILE_S stPtz = {};
    OAG_ONVIF_IMAGING_RANGE_S stImaging = {};
    OAG_STREAM_PROFILE_S astProfile[OAG_STREAM_PROFILE_NUM] = {};

    void GetChlData(OAG_ONVIF_CHL_DATA_S *pst) override
    {
        pst->pszDevCode = szDevCode;
        pst->pszUser = szUserName;
        pst->pszPasswd = szPassword;
        pst->u32PtzCfgAvailable = g_pstKind->u32PtzAvailable;
        pst->pstPtz = &stPtz;
        pst->pszImagingUrl = g_pstKind->strImagingUrl.c_str();
        pst->pszMediaUrl = g_pstKind->strMediaUrl.c_str();
        pst->pszPlusUrl = g_pstKind->strPlusUrl.c_str();
        pst->pstImaging = &stImaging;
        for (uint32_t i = 0; i < OAG_STREAM_PROFILE_NUM; i++)
            pst->apszProfileToken[i] = astProfile[i].szProfileToken;
        pst->pszVideoSourceToken = astProfile[0].szVideoSourceToken;
        pst->pszMainUdpUrl = pst->pszMainTcpUrl = g_pstKind->strTalkUrl.c_str();
        pst->pszReplayUrl = g_pstKind->szReplayUrl;
    }
};

inline OAG_DEV_S *CreateTestDev()
{
    auto *pst = new (std::nothrow) TestOnvifDev();
    if (pst == nullptr || OAG_DEV_Base_Init(pst) != BP_OK) {
        delete pst;
        return nullptr;
    }
    pst->_OpenDev = [](OAG_DEV_S *p, OAG_DEV_OPEN_PARAM_S *) {
        p->u32Opened = 1;
        return 0u;
    };
    pst->_CloseDev = [](OAG_DEV_S *p) {
        OAG_DEV_CloseChannels(p);
        return 0u;
    };
    pst->_IsConnected = [](OAG_DEV_S *) { return 1u; };
    pst->_GetFirstChlNo = [](OAG_DEV_S *) { return 1; };
    /* the camera answers what it was last given, with its own iris */
    pst->_GetAdvancedImage = [](OAG_DEV_S *, int32_t, void *pv) {
        g_pstKind->u32AdvancedReads++;
        auto *pstOut = static_cast<OAG_IMAGE_ADVANCED_S *>(pv);
        *pstOut = g_pstKind->stAdvanced;
        pstOut->u32Iris = g_pstKind->u32ReadBackIris;
        return 0u;
    };
    pst->_SetMovDetect = [](OAG_DEV_S *, int32_t, void *pv) {
        g_pstKind->vecMotion.push_back(*static_cast<OAG_MOTION_CFG_S *>(pv));
        if (g_pstKind->dqMotionResults.empty())
            return 0u;
        uint32_t u32Ret = g_pstKind->dqMotionResults.front();
        g_pstKind->dqMotionResults.pop_front();
        return u32Ret;
    };
    /* the picture as the ONVIF kind stores it: a new file under the snapshot
     * directory named by the channel, fetched through the download helper */
    pst->_GetSnapshot = [](OAG_DEV_S *, const char *pszLoc, int32_t, char *pszOut) {
        uint32_t u32Ret = OAG_PUB_CreatFilePath(static_cast<uint32_t>(atoi(pszLoc)), 256, pszOut);
        if (u32Ret == BP_OK)
            u32Ret = OAG_PUB_DownLoadDataWithUri(g_pstKind->strSnapUrl.c_str(), pszOut);
        return u32Ret;
    };
    pst->_RebootIpc = [](OAG_DEV_S *, int32_t, void *) { g_pstKind->u32Reboots++; };
    pst->_UpgradeIpc = [](OAG_DEV_S *, int32_t, void *pv) {
        g_pstKind->vecUpgradeChl.push_back(*static_cast<uint8_t *>(pv));
        return g_pstKind->u32UpgradeResult;
    };
    pst->_UpgradeIpcStat = [](OAG_DEV_S *, int32_t, void *pv) {
        g_pstKind->vecUpgradeStatChl.push_back(*static_cast<uint8_t *>(pv));
        return 0u;
    };
    pst->_SetDisplayParam = [](OAG_DEV_S *, int32_t, void *pv) {
        g_pstKind->u32DisplaySets++;
        g_pstKind->u32LastItem = static_cast<OAG_IMAGE_PARAM_S *>(pv)->u32ModifyType;
        return 0u;
    };
    pst->_SetAdvancedImage = [](OAG_DEV_S *, int32_t, void *pv) {
        g_pstKind->u32AdvancedSets++;
        g_pstKind->stAdvanced = static_cast<OAG_IMAGE_PARAM_S *>(pv)->stAdvanced;
        g_pstKind->u32LastItem = static_cast<OAG_IMAGE_PARAM_S *>(pv)->u32ModifyType;
        return 0u;
    };
    pst->_CreatePreset = [](OAG_DEV_S *, int32_t, void *pv) {
        *static_cast<uint32_t *>(pv) = 5;
        return 0u;
    };
    pst->_CreateCruise = [](OAG_DEV_S *, int32_t, void *pv) {
        *static_cast<uint32_t *>(pv) = 2;
        return 0u;
    };
    pst->_SetPtzGuard = [](OAG_DEV_S *, int32_t, void *pv) {
        memcpy(&g_pstKind->stGuard, pv, sizeof(g_pstKind->stGuard));
        return 0u;
    };
    /* the PTZ block as an open leaves it */
    OAG_ONVIF_PTZ_PROFILE_S &st = pst->stPtz;
    snprintf(st.szProfileToken, sizeof(st.szProfileToken), "main");
    snprintf(st.szPtzAddr, sizeof(st.szPtzAddr), "%s", g_pstKind->strPtzUrl.c_str());
    snprintf(st.szNodeToken, sizeof(st.szNodeToken), "node0");
    st.fPanMin = st.fTiltMin = st.fZoomMin = -1.0f;
    st.fPanMax = st.fTiltMax = st.fZoomMax = 1.0f;
    snprintf(st.szTimeoutMax, sizeof(st.szTimeoutMax), "PT60S");
    st.u32ChlNum = kGlobalChl;
    st.u16TourNum = 3;
    for (uint32_t i = 0; i < 3; i++)
        snprintf(st.aszTourToken[i], sizeof(st.aszTourToken[i]), "tour%u", i);
    pst->stImaging.u32IrisFlag = 1;
    pst->stImaging.stIris = {0.0f, 10.0f};
    pst->stImaging.u32FocusFlag = 1;
    pst->stImaging.stFocusSpeed = {-1.0f, 1.0f};
    const char *apszToken[] = {"main", "sub", "third"};
    for (uint32_t i = 0; i < OAG_STREAM_PROFILE_NUM; i++) {
        snprintf(pst->astProfile[i].szProfileToken, sizeof(pst->astProfile[i].szProfileToken), "%s", apszToken[i]);
        snprintf(pst->astProfile[i].szVideoSourceToken, sizeof(pst->astProfile[i].szVideoSourceToken), "vs0");
    }
    return pst;
}

inline CFG_IPC_INFO_S OnvifCamera(uint16_t u16Port)
{
    CFG_IPC_INFO_S st = {};
    st.stResCode = {17, 0, kMapping, 0, 1, 0, 0, static_cast<uint8_t>(kGlobalChl)};
    st.u8Protocol = OAG_LINEIN_ONVIF;
    st.u8IpcIdx = 1;
    snprintf(st.szUserName, sizeof(st.szUserName), "admin");
    snprintf(st.szPassword, sizeof(st.szPassword), "secret");
    st.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    memcpy(st.stAddr.au8Addr, "\x7f\x00\x00\x01", 4);
    st.u16Port = u16Port;
    return st;
}

inline VMP_RES_CODE_S ResCode() { return {17, 0, kMapping, 0, 1, 0, 0, static_cast<uint8_t>(kGlobalChl)}; }

inline bool Has(const std::string &str, const std::string &strPart) { return str.find(strPart) != std::string::npos; }

/* The float of attribute strAttr of the first element strElem; NAN without. */
inline float Attr(const std::string &strReq, const std::string &strElem, const std::string &strAttr)
{
    size_t ulPos = strReq.find("<" + strElem + " ");
    if (ulPos == std::string::npos)
        return NAN;
    size_t ulEnd = strReq.find('>', ulPos);
    size_t ulAt = strReq.find(" " + strAttr + "=\"", ulPos);
    if (ulAt == std::string::npos || ulAt > ulEnd)
        return NAN;
    return strtof(strReq.c_str() + ulAt + strAttr.size() + 3, nullptr);
}

/* The lines the simulator logged of one list the camera was sent
 * ("LIST OP CFG|"), and every plan switch it was sent (SendCommand). */
inline std::string SimListed(const OnvifSimPeer &stSim, const std::string &strOp, const std::string &strCfg)
{
    std::string str;
    for (const auto &strLine : stSim.LogLines("LIST " + strOp + " " + strCfg + "|"))
        str += strLine + "\n";
    return str;
}
inline std::string SimPlans(const OnvifSimPeer &stSim)
{
    std::string str;
    for (const auto &strReq : stSim.Requests("SendCommand"))
        str += strReq;
    return str;
}

class WkTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        s_pRoot = std::make_unique<TestRoot>(std::vector<std::string>{"analog_channels = 4", "digital_channels = 16"});
        s_pRoot->WriteFile("/tmp/sim/.keep", "");
        /* the camera side's SIP port from the suite's pool, not the factory
         * 5066 another run on the machine may hold */
        s_pRoot->WriteFactory("sip.4.u16=" + std::to_string(VmpFreePort()) + "\n");
        s_pSim = std::make_unique<OnvifSimPeer>(s_pRoot->Dir() + "/tmp/sim");
    }
    static void TearDownTestSuite()
    {
        s_pSim.reset();
        s_pRoot.reset();
    }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_pSim->Started());
        Scenario("");
        m_stKind.strPtzUrl = s_pSim->Url("ptz_service");
        m_stKind.strImagingUrl = s_pSim->Url("imaging_service");
        m_stKind.strMediaUrl = s_pSim->MediaUrl();
        m_stKind.strPlusUrl = s_pSim->Url("plus_service");
        g_pstKind = &m_stKind;
        OAG_DEV_SetTestKind(OAG_LINEIN_ONVIF, CreateTestDev, OAG_DEV_Base_Destroy);
        BP_ModResetAll();
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        ASSERT_EQ(CORE_RegCfgRecords(), 0u);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
        /* a status left by an earlier case of the suite's store */
        CFG_CRUISE_STATUS_S stStatus = {ResCode(), 0, 0, 0};
        ASSERT_EQ(Cfg_Set(CFG_CRUISE_STATUS_CMD, &stStatus), 0u);
        std::vector<CFG_IPC_INFO_S> vecCams = {OnvifCamera(s_pSim->Port())};
        CFG_IPC_LIST_S stList = {1, vecCams.data()};
        ASSERT_EQ(Cfg_Set(CFG_IPC_LIST_CMD, &stList), 0u);
        m_pstCtrl = Module_OagCtrl_Create("oag_ctrl");
        m_pstMgr = Module_OagMgr_Create("oag_mgr");
        m_pstCommon = Module_OagCommon_Create("oag_common");
        for (CORE_MOD_S *pst : {m_pstCtrl, m_pstMgr, m_pstCommon})
            ASSERT_EQ(Module_Reg(pst), 0u);
        for (CORE_MOD_S *pst : {m_pstCtrl, m_pstMgr, m_pstCommon})
            ASSERT_EQ(Module_Start(pst), 0u);
        m_ptz.Start("ptz");
        m_conf.Start("conf");
        OAG_DEV_LIST_S *pstDev = nullptr;
        ASSERT_EQ(OAG_Dev_GetDev(kMapping, &pstDev), 1u);
        ASSERT_EQ(OAG_SM_OpenDevice(pstDev->szDevCode, &pstDev->stParam), 0u);
        OAG_Dev_SetState(pstDev, OAG_DEV_STATE_ONLINE);
        OAG_Dev_ReleaseDev(pstDev);
    }
    void TearDown() override
    {
        EXPECT_TRUE(RetireDevs());
        BP_ModResetAll();
        OAG_Ctrl_FreeSubMods();
        for (CORE_MOD_S *pst : {m_pstCtrl, m_pstMgr, m_pstCommon})
            BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
        Cfg_DeInit();
        SYS_ClockSetMode(SYS_CLOCK_REAL);
        OAG_DEV_SetTestKind(OAG_LINEIN_ONVIF, nullptr, nullptr);
        g_pstKind = nullptr;
        for (const auto &str : s_pSim->LogLines("REJECT"))
            ADD_FAILURE() << "simulator refused a request: " << str;
        EXPECT_TRUE(m_log.Severe().empty());
    }
    static void Scenario(const std::string &strRules)
    {
        static int s_s32Serial = 0;
        s_pSim->SetScenario("# " + std::to_string(++s_s32Serial) + "\nuser admin\npassword secret\n" + strRules);
        s_pSim->ClearLog();
    }
    /* Sends a request made by fnFill to "oag_ctrl" and waits for its answer. */
    template <typename T, typename Fill>
    MsgPtr Ask(VMP_MSG_OBJ_S *(*pfnCtor)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF), uint16_t u16Cmd, Fill fnFill)
    {
        return AskWith<T>(pfnCtor, u16Cmd, [](T *) {}, [&](T *pst) {
            *pst->stResCode.Body() = ResCode();
            fnFill(pst);
        });
    }
    /* fnBefore sets the counts of repeated IEs before the request is
     * encoded, fnAfter fills it. */
    template <typename T, typename Before, typename After>
    MsgPtr AskWith(VMP_MSG_OBJ_S *(*pfnCtor)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF), uint16_t u16Cmd,
                   Before fnBefore, After fnAfter, bool bWait = true)
    {
        auto *pstObj = static_cast<T *>(pfnCtor(m_ptz.Id(), nullptr, nullptr));
        fnBefore(pstObj);
        EXPECT_EQ(VMP_Encode_Req(pstObj), 0u);
        fnAfter(pstObj);
        VMP_SetReqMsgHead(u16Cmd, ++m_u32Seq, m_ptz.Id(), m_pstCtrl->u32ModId, m_ptz.Handle(), pstObj);
        EXPECT_EQ(BP_SendAsyncMsg(m_ptz.Handle(), m_pstCtrl->u32ModId, pstObj->pstReqMsg), 0u);
        BP_FreeMsgData(pstObj->pstReqMsg);
        VMP_DestroyMsg(pstObj);
        return bWait ? m_ptz.Wait(u16Cmd) : nullptr;
    }
    /* As Ask, without waiting for an answer. */
    template <typename T, typename Fill>
    void Send(VMP_MSG_OBJ_S *(*pfnCtor)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF), uint16_t u16Cmd, Fill fnFill)
    {
        (void)AskWith<T>(
            pfnCtor, u16Cmd, [](T *) {},
            [&](T *pst) {
                *pst->stResCode.Body() = ResCode();
                fnFill(pst);
            },
            false);
    }
    MsgPtr Ptz(uint16_t u16Cmd, uint8_t u8First = 0, uint8_t u8Second = 0)
    {
        return Ask<VMP_PTZ_COMMAND_MSG_S>(
            reinterpret_cast<VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(VMP_CreatePtzCommandMsg), 407,
            [&](VMP_PTZ_COMMAND_MSG_S *pst) { *pst->stPtzCmd.Body() = {u16Cmd, u8First, u8Second, {}}; });
    }
    static uint16_t Status(const MsgPtr &p) { return p == nullptr ? 0xFFFF : p->u16Status; }
    /* The answer decoded with the request's codec. */
    template <typename T, typename Ctor, typename Read>
    void ReadRsp(Ctor pfnCtor, const MsgPtr &pRsp, Read fnRead)
    {
        ASSERT_NE(pRsp, nullptr);
        T *pstObj = pfnCtor(0, nullptr, nullptr);
        BP_MSG_HEAD_S *pstOwn = pstObj->pstReqMsg;
        VMP_CreateRspMsg(pstObj, pRsp.get());
        EXPECT_EQ(VMP_Decode_Rsp(pstObj), 0u);
        fnRead(pstObj);
        BP_FreeMsgData(pstOwn);
        VMP_DestroyMsg(pstObj);
    }
    static CFG_CRUISE_STATUS_S CruiseStatus()
    {
        CFG_CRUISE_STATUS_S st = {ResCode(), 0, 0, 0};
        EXPECT_EQ(Cfg_Get(CFG_CRUISE_STATUS_CMD, &st), 0u);
        return st;
    }
    /* Camera requests other than the PTZ reads of an open. */
    static size_t CameraCalls() { return s_pSim->LogLines("=== ").size(); }

    static inline std::unique_ptr<TestRoot> s_pRoot;
    static inline std::unique_ptr<OnvifSimPeer> s_pSim;
    KindState m_stKind;
    LogTrap m_log;
    Collector m_ptz;
    Collector m_conf;
    CORE_MOD_S *m_pstCtrl = nullptr, *m_pstMgr = nullptr, *m_pstCommon = nullptr;
    uint32_t m_u32Seq = 0;
};

} // namespace wktest

#endif
