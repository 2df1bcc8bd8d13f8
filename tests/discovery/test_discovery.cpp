/*
 * The discovery library binding, our discovery library and "oag_common".
 *
 * The whole test process lives in a network namespace it made before any
 * thread started, so the module's own threads probe from there: a veth
 * pair joins it to a camera namespace where the ONVIF device simulator
 * answers WS-Discovery. Records the library reads from its script file
 * stand for cameras the wire cannot give (other probe types, silent
 * cameras).
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/oag/lib/discovery/dis_records.h"
#include "src/oag/lib/discovery/dis_scopes.h"
#include "src/frame/core_modules.h"
#include "src/oag/oag_common.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_sm_dis.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/support/fake_module.h"
#include "tests/support/log_trap.h"
#include "tests/support/netns_lab.h"
#include "tests/support/onvif_sim/onvif_sim_peer.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

uint32_t CORE_RegCfgRecords();
CORE_MOD_S *Module_OagCommon_Create(const char *pszName);

namespace {

/* Before main: a network namespace of the process's own (root only). */
const bool g_bOwnNet = getuid() == 0 && unshare(CLONE_NEWNET) == 0;

const char kIp[] = "/usr/sbin/ip";
const char kCamAddr[] = "10.78.0.2";
const char kOwnAddr[] = "10.78.0.1";
// Looked up below the test's own root. Each line describes one camera as key=value pairs.
const char kScript[] = "/etc/oag_discovery_script";

// Lets a unique_ptr release an answer through BP_FreeMsgData, the call that belongs to these
// messages, instead of delete.
struct MsgFree {
    void operator()(BP_MSG_HEAD_S *p) const { BP_FreeMsgData(p); }
};
using MsgPtr = std::unique_ptr<BP_MSG_HEAD_S, MsgFree>;

/* IEs of a received message in order: type and body. */
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> IesOf(const BP_MSG_HEAD_S *pstMsg)
{
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> vec;
    const auto *pu8 = reinterpret_cast<const uint8_t *>(pstMsg);
    // u32ContentLength leaves the head out, so the end is head plus content and the walk starts
    // right behind the head.
    size_t ulLen = BP_MSG_HEAD_LEN + pstMsg->u32ContentLength, ulPos = BP_MSG_HEAD_LEN;
    // An IE opens with two bytes of type and two of length, and the length counts the body alone:
    // a 4-byte body moves the position on by 8. Fewer than 4 bytes left can't hold another one.
    while (ulPos + 4 <= ulLen) {
        uint16_t u16T = 0, u16L = 0;
        // Copied out byte by byte, since nothing aligns an IE inside the message.
        memcpy(&u16T, pu8 + ulPos, 2);
        memcpy(&u16L, pu8 + ulPos + 2, 2);
        // A body that would run past the end stops the walk; the IEs read so far are still
        // returned.
        if (ulPos + 4 + u16L > ulLen)
            break;
        vec.emplace_back(u16T, std::vector<uint8_t>(pu8 + ulPos + 4, pu8 + ulPos + 4 + u16L));
        ulPos += 4 + u16L;
    }
    return vec;
}

// Runs a command in the process's own network namespace, which a child inherits; the camera's side
// goes through s_pLab->Exec. True needs both an end within the wait and exit code 0.
bool RunHere(const std::vector<std::string> &vecArgv, const std::string &strDir)
{
    TestProcess stProc(vecArgv, strDir);
    int s32Code = -1;
    return stProc.Wait(kTestProcessWaitMs, &s32Code) && s32Code == 0;
}

/* "admin" as the process's own requests carry it; any other name with a
 * login that does not exist (the right check refuses it). */
VMP_USER_LOG_INFO_S User(const char *pszName)
{
    VMP_USER_LOG_INFO_S st{};
    snprintf(st.szUserName, sizeof(st.szUserName), "%s", pszName);
    st.u32LoginID = strcmp(pszName, "admin") == 0 ? VMP_LOGIN_ID_INNER : 4242;
    return st;
}

// A text that doesn't parse fails the test but still returns, because ASSERT can't be used in a
// function with a result.
BP_ADDR_S Addr(const char *psz)
{
    BP_ADDR_S st{};
    EXPECT_EQ(BP_inet_pton(BP_ADDR_FAMILY_IPV4, psz, &st), 0u);
    return st;
}

class Discovery : public ::testing::Test {
protected:
    // Builds the network once for the whole suite. Without root or usable namespaces it returns
    // early and s_bNet stays false; tests that work from the script file alone need none of it.
    static void SetUpTestSuite()
    {
        if (!g_bOwnNet || !NetNsLab::Usable())
            return;
        // Separate from m_upRoot, which is made anew for each test, while the lab and the
        // simulator live as long as the suite.
        s_pLabRoot = std::make_unique<TestRoot>();
        const std::string strDir = s_pLabRoot->Dir();
        s_pLab = std::make_unique<NetNsLab>(strDir);
        s_strCamNs = s_pLab->AddNs("discam");
        s_bNet = !s_strCamNs.empty() && RunHere({kIp, "link", "set", "lo", "up"}, strDir) &&
                 RunHere({kIp, "link", "add", "eth0", "type", "veth", "peer", "name", "cam0", "netns", s_strCamNs},
                         strDir) &&
                 RunHere({kIp, "addr", "add", std::string(kOwnAddr) + "/24", "dev", "eth0"}, strDir) &&
                 RunHere({kIp, "link", "set", "eth0", "up"}, strDir) &&
                 s_pLab->Exec(s_strCamNs, {kIp, "addr", "add", std::string(kCamAddr) + "/24", "dev", "cam0"}) == 0 &&
                 s_pLab->Exec(s_strCamNs, {kIp, "link", "set", "cam0", "up"}) == 0 &&
                 s_pLab->Exec(s_strCamNs, {kIp, "route", "add", "224.0.0.0/4", "dev", "cam0"}) == 0 &&
                 RunHere({kIp, "route", "add", "224.0.0.0/4", "dev", "eth0"}, strDir);
        // The extra argument list puts the simulator's command behind "ip netns exec", so it runs
        // in the camera namespace and answers over the wire.
        if (s_bNet)
            s_pSim = std::make_unique<OnvifSimPeer>(strDir, kCamAddr,
                                                    std::vector<std::string>{kIp, "netns", "exec", s_strCamNs},
                                                    kCamAddr);
    }
    static void TearDownTestSuite()
    {
        // The reverse of the set-up: the simulator runs inside a namespace of the lab, and both
        // use the root's directory.
        s_pSim.reset();
        s_pLab.reset();
        s_pLabRoot.reset();
    }

    void SetUp() override
    {
        // Comes first because the settings and the library path lie below it. The records must
        // then be registered before Cfg_Init, and the module is registered before it is started.
        m_upRoot = std::make_unique<TestRoot>(std::vector<std::string>{"analog_channels = 0", "digital_channels = 4"});
        BP_ModResetAll();
        // Tests count log lines, so the level goes to detail here and back to notice in TearDown.
        BP_LOG_SetLevel(BP_LOG_DETAIL);
        ASSERT_EQ(CORE_RegCfgRecords(), 0u);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
        m_upClient = std::make_unique<FakeModule>("plan", FakeModule::Mode::Answer);
        m_pstCommon = Module_OagCommon_Create("oag_common");
        ASSERT_NE(m_pstCommon, nullptr);
        ASSERT_EQ(Module_Reg(m_pstCommon), 0u);
        ASSERT_EQ(Module_Start(m_pstCommon), 0u);
        // One simulator serves the whole suite; without this a test would count the probes and
        // requests of the one before.
        if (s_pSim)
            s_pSim->ClearLog();
    }
    void TearDown() override
    {
        // Unloads the library so the next test starts without one; the case of the absent library
        // depends on that.
        OAG_SM_Dis_Unload();
        BP_ModResetAll();
        // Freed after BP_ModResetAll, because the module stays registered until then.
        BP_MEM_FreeEx(&m_pstCommon, __FILE__, __LINE__);
        m_upClient.reset();
        Cfg_DeInit();
        BP_LOG_SetLevel(BP_LOG_NOTICE);
        m_upRoot.reset();
    }

    /* Puts a library file at the one place the binding opens. */
    void InstallLib(const char *pszBuilt)
    {
        // The binding opens one fixed path, which the test root maps into its own directory.
        std::string strDst = m_upRoot->Path(OAG_DIS_LIB_PATH);
        std::filesystem::create_directories(std::filesystem::path(strDst).parent_path());
        // One test installs a broken library and then the whole one at the same path, so
        // overwriting must be allowed.
        std::filesystem::copy_file(pszBuilt, strDst, std::filesystem::copy_options::overwrite_existing);
    }
    void LoadLib()
    {
        InstallLib(NVR_DIS_LIB);
        OAG_SM_DIS_INIT_S stInit = {256, 0};
        ASSERT_EQ(OAG_SM_Dis_Init(&stInit), 0u);
    }

    // Sends an encoded request from the "plan" module and waits for the answer. The builders below
    // call VMP_Encode_Req first and fill the bodies afterwards; what shapes the message, such as
    // an optional IE or a count, is set before encoding.
    MsgPtr Ask(uint16_t u16Cmd, VMP_MSG_OBJ_S *pstObj)
    {
        VMP_SetReqMsgHead(u16Cmd, ++m_u32Seq, m_upClient->Id(), m_pstCommon->u32ModId, m_upClient->Handle(), pstObj);
        BP_MSG_HEAD_S *pstRsp = nullptr;
        EXPECT_EQ(BP_SendSyncMsg(m_upClient->Handle(), m_pstCommon->u32ModId, pstObj->pstReqMsg, 30, &pstRsp), 0u);
        // The caller's object outlives this call, so the pointer is cleared once the request is
        // freed and can't be used or freed again.
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        return MsgPtr(pstRsp);
    }
    // A missing answer reads as 0xFFFF and so can't pass for success.
    static uint16_t Status(const MsgPtr &p) { return p ? p->u16Status : 0xFFFF; }

    MsgPtr ProbeByFamily(const char *pszUser)
    {
        VMP_OBJ_PTR<VMP_PROBE_BY_FAMILY_MSG_S> p(VMP_CreateProbeByFamilyMsg(m_upClient->Id(), nullptr, nullptr));
        EXPECT_EQ(VMP_Encode_Req(p.get()), 0u);
        *p->stUserLog.Body() = User(pszUser);
        *p->stFamily.Body() = {{1, 0}, {}};
        return Ask(1705, p.get());
    }
    MsgPtr ProbeByIp(const char *pszUser, const char *pszFirst, const char *pszLast)
    {
        VMP_OBJ_PTR<VMP_PROBE_BY_IP_MSG_S> p(VMP_CreateProbeByIpMsg(m_upClient->Id(), nullptr, nullptr));
        EXPECT_EQ(VMP_Encode_Req(p.get()), 0u);
        *p->stUserLog.Body() = User(pszUser);
        *p->stRange.Body() = {Addr(pszFirst), Addr(pszLast), 0, {}};
        return Ask(1706, p.get());
    }
    MsgPtr GetProbed(const char *pszUser, const uint32_t *pu32Mask = nullptr)
    {
        VMP_OBJ_PTR<VMP_GET_PROBED_IPC_MSG_S> p(VMP_CreateGetProbedIpcMsg(m_upClient->Id(), nullptr, nullptr));
        // Decides before encoding whether IE 871 is in the message at all. With no mask given it
        // is left out, which is different from sending a mask of 0.
        p->stMatch.u32Present = pu32Mask != nullptr;
        EXPECT_EQ(VMP_Encode_Req(p.get()), 0u);
        *p->stUserLog.Body() = User(pszUser);
        if (pu32Mask)
            *p->stMatch.Body() = {*pu32Mask, {}};
        return Ask(1707, p.get());
    }
    // Carries no user, so tests also use it to look at the library's list after a request that was
    // refused.
    MsgPtr GetProbedInner()
    {
        VMP_OBJ_PTR<VMP_GET_PROBED_IPC_INNER_MSG_S> p(
            VMP_CreateGetProbedIpcInnerMsg(m_upClient->Id(), nullptr, nullptr));
        EXPECT_EQ(VMP_Encode_Req(p.get()), 0u);
        return Ask(10117, p.get());
    }
    // Each entry pairs an address with its probe time limit. The module answers before it probes,
    // so callers wait for a log line or a record instead of relying on the status.
    MsgPtr ProbeSpecify(const std::vector<std::pair<const char *, uint32_t>> &vecEntries)
    {
        VMP_OBJ_PTR<VMP_PROBE_BY_SPECIFY_IP_INNER_MSG_S> p(
            VMP_CreateProbeBySpecifyIpInnerMsg(m_upClient->Id(), nullptr, nullptr));
        // Set before encoding, so that the message has room for each entry that At fills below.
        p->stAddr.SetCount(static_cast<uint32_t>(vecEntries.size()));
        EXPECT_EQ(VMP_Encode_Req(p.get()), 0u);
        for (size_t i = 0; i < vecEntries.size(); i++)
            *p->stAddr.At(static_cast<uint32_t>(i)) = {Addr(vecEntries[i].first), vecEntries[i].second};
        return Ask(10137, p.get());
    }
    /* 746 for the camera with that MAC, to a new address. */
    MsgPtr ModAddr(const char *pszUser, const uint8_t au8Mac[6], const char *pszNew, const char *pszPasswd = "secret")
    {
        VMP_OBJ_PTR<VMP_IPCADDR_MOD_MSG_S> p(VMP_CreateIpcaddrModMsg(m_upClient->Id(), nullptr, nullptr));
        EXPECT_EQ(VMP_Encode_Req(p.get()), 0u);
        *p->stUserLog.Body() = User(pszUser);
        *p->stIpAddr.Body() = {Addr(pszNew), 24, Addr("10.78.0.254")};
        // The MAC picks the camera; its present address isn't part of the request.
        memcpy(p->stMacInfo.Body()->au8Mac, au8Mac, 6);
        snprintf(p->stAccount.Body()->szUserName, 20, "admin");
        snprintf(p->stAccount.Body()->szPassword, 64, "%s", pszPasswd);
        return Ask(746, p.get());
    }

    // First byte of IE 756: 0 conflict, 1 time-out, 2 other failure, 255 success. A missing IE
    // gives 0xFFFF, which no byte can hold and which can't be confused with 255.
    static uint32_t ModResult(const MsgPtr &p)
    {
        for (const auto &ie : IesOf(p.get()))
            if (ie.first == VMP_IE_ADDR_MOD_RESULT && ie.second.size() >= 4)
                return ie.second[0];
        return 0xFFFF;
    }
    // Sorts the answer into camera records and, if asked, logins, both in message order. The
    // logins arrive as IE type 0, so their size is checked as well; other IEs are passed over.
    static std::vector<OAG_PROBED_IPC_S> Probed(const MsgPtr &p, std::vector<VMP_LOGIN_ACCOUNT_S> *pvecAcc = nullptr)
    {
        std::vector<OAG_PROBED_IPC_S> vec;
        for (const auto &ie : IesOf(p.get())) {
            if (ie.first == VMP_IE_PROBED_IPC && ie.second.size() == sizeof(OAG_PROBED_IPC_S)) {
                vec.emplace_back();
                memcpy(&vec.back(), ie.second.data(), sizeof(OAG_PROBED_IPC_S));
            } else if (ie.first == 0 && pvecAcc && ie.second.size() == sizeof(VMP_LOGIN_ACCOUNT_S)) {
                pvecAcc->emplace_back();
                memcpy(&pvecAcc->back(), ie.second.data(), sizeof(VMP_LOGIN_ACCOUNT_S));
            }
        }
        return vec;
    }
    static std::string Ip(const BP_ADDR_S &st)
    {
        char sz[64] = {};
        (void)BP_inet_ntop(&st, sz, sizeof(sz));
        return sz;
    }
    void NeedNet()
    {
        if (!s_bNet || !s_pSim || !s_pSim->Started())
            GTEST_SKIP() << "needs root to make network namespaces";
    }

    static std::unique_ptr<TestRoot> s_pLabRoot;
    static std::unique_ptr<NetNsLab> s_pLab;
    static std::unique_ptr<OnvifSimPeer> s_pSim;
    static std::string s_strCamNs;
    // True when every step of the network set-up worked.
    static bool s_bNet;

    std::unique_ptr<TestRoot> m_upRoot;
    // A fixture object is made for each test, so the counts start at zero each time.
    LogTrap m_log;
    std::unique_ptr<FakeModule> m_upClient;
    // Made by Module_OagCommon_Create and owned by the fixture, which frees it in TearDown.
    CORE_MOD_S *m_pstCommon = nullptr;
    uint32_t m_u32Seq = 100;
};

std::unique_ptr<TestRoot> Discovery::s_pLabRoot;
std::unique_ptr<NetNsLab> Discovery::s_pLab;
std::unique_ptr<OnvifSimPeer> Discovery::s_pSim;
std::string Discovery::s_strCamNs;
bool Discovery::s_bNet = false;

/* No library file: start-up goes on (the multicast pre-init counts as
 * done), the load answers 51020, and every probing request 51023. */
TEST_F(Discovery, WithoutTheLibraryEveryProbeAnswers51023)
{
    EXPECT_EQ(OAG_SM_Dis_PreInitMulCastPort(), 0u);
    OAG_SM_DIS_INIT_S stInit = {256, 0};
    EXPECT_EQ(OAG_SM_Dis_Init(&stInit), OAG_E_DIS_NO_DLL);
    EXPECT_GE(m_log.Count("Failed to open DLL: liboag_onvif_discovery."), 1u);
    OAG_SDK_LOAD_INFO_S stInfo{};
    // Gives 0 while no library is loaded and 1 once one is.
    EXPECT_EQ(OAG_SM_GetSdkInfo(&stInfo), 0u);

    EXPECT_EQ(Status(ProbeByFamily("admin")), OAG_E_DIS_NOT_LOADED);
    EXPECT_EQ(Status(GetProbed("admin")), OAG_E_DIS_NOT_LOADED);
    EXPECT_EQ(Status(GetProbedInner()), OAG_E_DIS_NOT_LOADED);
    const uint8_t au8Mac[6] = {2, 0, 0, 0, 0, 1};
    MsgPtr pMod = ModAddr("admin", au8Mac, "10.78.0.60");
    /* not time-out, not conflict: the password retry, then failure */
    EXPECT_EQ(ModResult(pMod), 2u);
    EXPECT_NE(Status(pMod), 0u);
    /* the inner list probe answers before it probes: success, logged */
    EXPECT_EQ(Status(ProbeSpecify({{"10.78.0.2", 2}})), 0u);
    EXPECT_TRUE(WaitUntil([&] { return m_log.Count("Probe onvif device failed, by specify IP.") >= 1; }));
    OAG_DIS_MATCH_REQ_S stReq{};
    // A real buffer, so the refusal below comes from the missing library and not from the request.
    std::vector<OAG_DIS_DEV_INFO_S> vecBuf(4);
    stReq.pstDevs = vecBuf.data();
    EXPECT_EQ(OAG_SM_GetMatchDevInfo(&stReq), OAG_E_DIS_NOT_LOADED);
    // Answers 102 and not 51023, so the pointer is checked before the library is.
    EXPECT_EQ(OAG_SM_GetMatchDevInfo(nullptr), 102u);
}

/* A library lacking one entry point is not used: 51022, closed again. */
TEST_F(Discovery, LibraryWithoutSetIpcAddrIsRefusedAndClosed)
{
    InstallLib(NVR_DIS_LIB_NOSETADDR);
    EXPECT_EQ(OAG_SM_LoadDisDll(), OAG_E_DIS_NO_ENTRY);
    EXPECT_GE(m_log.Count("Failed to get function address for OAG_DRV_Dis_SetIpcAddr."), 1u);
    const std::string strPath = m_upRoot->Path(OAG_DIS_LIB_PATH);
    // RTLD_NOLOAD opens nothing; it returns a handle only if the library is already in the
    // process. Null therefore proves that it was closed. One left open could be handed out again
    // when the same path is loaded below.
    EXPECT_EQ(dlopen(strPath.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr) << "the library stays open";
    OAG_SDK_LOAD_INFO_S stInfo{};
    EXPECT_EQ(OAG_SM_GetSdkInfo(&stInfo), 0u);
    EXPECT_EQ(Status(ProbeByFamily("admin")), OAG_E_DIS_NOT_LOADED);

    /* the whole library loads under the same path */
    LoadLib();
    ASSERT_EQ(OAG_SM_GetSdkInfo(&stInfo), 1u);
    EXPECT_STREQ(stInfo.szSdkName, "Onvif1.0");
    // The entry point whose absence had the first library refused.
    EXPECT_NE(stInfo.pfnMWDisSetIpcAddr, nullptr);
}

/* 1707: every field of the library's 580-byte record lands where IE 572
 * and the credentials IE carry it; without IE 871 only probe types 1, 2,
 * 6 and 8 come, with it exactly the mask's types. */
TEST_F(Discovery, ProbedListCarriesEveryFieldOfTheLibraryRecord)
{
    LoadLib();
    m_upRoot->WriteFile(kScript,
                        "ip=10.9.0.5 addr2=10.9.0.1 port=8080 mac=02:11:22:33:44:55 type=8 proto=2 chl=4 kind=2 "
                        "lease=1 connected=0 mod=1 nic=3 manufacturer=Acme seq=SN123 devid=3402000000 text2=T2 "
                        "word0=77\n"
                        "ip=10.9.0.6 type=3 mac=02:00:00:00:00:06\n"
                        "ip=10.9.0.7 type=6 mac=02:00:00:00:00:07\n");
    /* Field by field: what the script gave, where the answer holds it. */
    std::vector<VMP_LOGIN_ACCOUNT_S> vecAcc;
    // No mask is given, so the default 0x146 applies. Bit n stands for probe type n: 0x146 has
    // bits 1, 2, 6 and 8, which lets types 8 and 6 through and holds back type 3.
    MsgPtr p = GetProbed("admin");
    ASSERT_EQ(Status(p), 0u);
    std::vector<OAG_PROBED_IPC_S> vec = Probed(p, &vecAcc);
    ASSERT_EQ(vec.size(), 2u) << "type 3 is outside mask 0x146";
    // One login for each record that passed the mask.
    ASSERT_EQ(vecAcc.size(), 2u);
    const OAG_PROBED_IPC_S &st = vec[0];
    // Both sides are kept as text, so numbers, addresses and strings go through one loop. The
    // number in a name is the field's byte offset in the record.
    struct Field {
        const char *pszName;
        std::string strGot, strWant;
    };
    const Field astFields[] = {
        {"stAddr (0)", Ip(st.stAddr), "10.9.0.5"},
        {"stAddr2 (20)", Ip(st.stAddr2), "10.9.0.1"},
        {"bModIPCAddr (40)", std::to_string(st.bModIPCAddr), "1"},
        {"u32LeaseMatch (44)", std::to_string(st.u32LeaseMatch), "1"},
        {"bNetConnected (48)", std::to_string(st.bNetConnected), "0"},
        {"u8ProbeType (52)", std::to_string(st.u8ProbeType), "8"},
        {"u8ChlNum (53)", std::to_string(st.u8ChlNum), "4"},
        {"u8Protocol (54)", std::to_string(st.u8Protocol), "2"},
        {"u8NicNum (55)", std::to_string(st.u8NicNum), "3"},
        {"u16Port (56)", std::to_string(st.u16Port), "8080"},
        {"au8Mac (58)", std::to_string(st.au8Mac[0]) + ":" + std::to_string(st.au8Mac[5]), "2:85"},
        {"word at 64", std::to_string(st.u32Word0), "77"},
        {"szManufacturer (72)", st.szManufacturer, "Acme"},
        {"text at 136", st.szText2, "T2"},
        {"szSeqNum (200)", st.szSeqNum, "SN123"},
        {"szDevId (456)", st.szDevId, "3402000000"},
        {"u32CameraKind (488)", std::to_string(st.u32CameraKind), "2"},
    };
    for (const Field &f : astFields)
        EXPECT_EQ(f.strGot, f.strWant) << f.pszName;
    EXPECT_EQ(Ip(vec[1].stAddr), "10.9.0.7");
    /* the credentials are the camera-credential settings' */
    char szUser[64] = {}, szPasswd[64] = {};
    // Read from the settings instead of written out here, so the check follows whatever defaults
    // are configured.
    ASSERT_EQ(Cfg_GetLen(CFG_OAG_DEF_USER_CMD, szUser, sizeof(szUser)), 0u);
    ASSERT_EQ(Cfg_GetLen(CFG_OAG_DEF_PASSWD_A_CMD, szPasswd, sizeof(szPasswd)), 0u);
    EXPECT_STREQ(vecAcc[0].szUserName, szUser);
    EXPECT_STREQ(vecAcc[0].szPassword, szPasswd);

    // 1 << 3 is 8, the one type the default mask left out, so the two answers share no record.
    const uint32_t u32Mask = 1u << 3;
    vec = Probed(GetProbed("admin", &u32Mask));
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(Ip(vec[0].stAddr), "10.9.0.6");

    /* the inner list: same records, the device ID left empty */
    vec = Probed(GetProbedInner());
    ASSERT_EQ(vec.size(), 2u);
    EXPECT_STREQ(vec[0].szDevId, "");
    EXPECT_STREQ(vec[0].szSeqNum, "SN123");
}

/* A match request holding records already (the GB/T 28181 side's) gets
 * the library's after them, never over them. */
TEST_F(Discovery, LibraryRecordsComeAfterThosePlacedFirst)
{
    LoadLib();
    m_upRoot->WriteFile(kScript, "ip=10.9.0.5 mac=02:00:00:00:00:05\n");
    // Must have room for the record placed first and for those the library adds behind it.
    std::vector<OAG_DIS_DEV_INFO_S> vecBuf(256);
    vecBuf[0].u8ProbeType = OAG_DIS_PROBE_GB;
    snprintf(vecBuf[0].szDevId, sizeof(vecBuf[0].szDevId), "34020000001320000001");
    // The 1 tells the library how many records are in the buffer already. It writes from index 1
    // and raises the count to the total, 2.
    OAG_DIS_MATCH_REQ_S stReq = {OAG_DIS_DEFAULT_MASK, 1, vecBuf.data()};
    ASSERT_EQ(OAG_SM_GetMatchDevInfo(&stReq), 0u);
    ASSERT_EQ(stReq.u16Num, 2u);
    EXPECT_STREQ(vecBuf[0].szDevId, "34020000001320000001");
    // The script line names no type, and such a record gets the script type.
    EXPECT_EQ(vecBuf[1].u8ProbeType, OAG_DIS_PROBE_SCRIPT);
}

/* 1705 and 1706 check the right first: refused, nothing probed, no
 * operation-log entry. */
TEST_F(Discovery, UnauthorisedProbeProbesNothing)
{
    NeedNet();
    LoadLib();
    for (uint16_t u16Cmd : {1705, 1706}) {
        SCOPED_TRACE(u16Cmd);
        // The range is the camera's own address, so a probe that went out in spite of the refusal
        // would show in the simulator's log.
        MsgPtr p = u16Cmd == 1705 ? ProbeByFamily("ghost") : ProbeByIp("ghost", kCamAddr, kCamAddr);
        EXPECT_EQ(p->u8Type, BP_MSG_TYPE_RSP_FAIL);
        EXPECT_NE(Status(p), 0u);
    }
    EXPECT_TRUE(s_pSim->LogLines("=== Probe").empty());
    // The second half of the proof: nothing went over the wire, and the library's list is empty
    // too.
    EXPECT_TRUE(Probed(GetProbedInner()).empty());
}

/* A family probe goes out by multicast on the NIC and the simulator's
 * ProbeMatch becomes a record: its address and port from the XAddr, its
 * MAC from the neighbour table, probe type 1. */
TEST_F(Discovery, FamilyProbeFindsTheCameraByMulticast)
{
    NeedNet();
    LoadLib();
    ASSERT_EQ(Status(ProbeByFamily("admin")), 0u);
    // No wait is needed: 1705 is answered after the probing is done, unlike 10137.
    EXPECT_FALSE(s_pSim->LogLines("ProbeMatches sent").empty());
    std::vector<OAG_PROBED_IPC_S> vec = Probed(GetProbedInner());
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(Ip(vec[0].stAddr), kCamAddr);
    EXPECT_EQ(vec[0].u16Port, s_pSim->Port());
    EXPECT_EQ(vec[0].u8ProbeType, OAG_DIS_PROBE_ONVIF);
    EXPECT_EQ(vec[0].bNetConnected, 1u);
    EXPECT_STREQ(vec[0].szManufacturer, "SimCam");
    // All zeros is what the field would hold if no MAC had been found.
    const uint8_t au8Zero[6] = {};
    EXPECT_NE(memcmp(vec[0].au8Mac, au8Zero, 6), 0) << "MAC from the neighbour table";
}

/* 10137: above 256 the list is not probed; 256 probes (unicast). */
TEST_F(Discovery, SpecifyProbeHonoursTheProbeTimeLimit)
{
    NeedNet();
    LoadLib();
    EXPECT_EQ(Status(ProbeSpecify({{kCamAddr, 257}})), 0u);
    // The request is answered with success even though it is turned down, so this log line is the
    // sign that the decision was made. Checking for silence before it would prove nothing.
    EXPECT_TRUE(WaitUntil([&] { return m_log.Count("Probe ip timeout:257 is too long") >= 1; }));
    EXPECT_TRUE(s_pSim->LogLines("=== Probe").empty());
    EXPECT_TRUE(Probed(GetProbedInner()).empty());

    EXPECT_EQ(Status(ProbeSpecify({{kCamAddr, 256}})), 0u);
    // Two waits, because the camera's reply on the wire comes before its record in the library's
    // list.
    ASSERT_TRUE(WaitUntil([] { return !s_pSim->LogLines("ProbeMatches sent").empty(); }));
    std::vector<OAG_PROBED_IPC_S> vec;
    ASSERT_TRUE(WaitUntil([&] { return !(vec = Probed(GetProbedInner())).empty(); }));
    EXPECT_EQ(Ip(vec[0].stAddr), kCamAddr);
    // The same camera gets type OAG_DIS_PROBE_ONVIF when a family probe finds it; the type records
    // how it was found.
    EXPECT_EQ(vec[0].u8ProbeType, OAG_DIS_PROBE_SPECIFY);
}

/* 746: a new address another host answers ARP for → IE 756 = 0 and 112; a
 * camera that stays silent → 1 and 114; the simulator moves → 255. */
TEST_F(Discovery, AddressChangeConflictTimeoutAndSuccess)
{
    NeedNet();
    LoadLib();
    /* The silent camera: known to the library, nobody at its address. */
    m_upRoot->WriteFile(kScript, "ip=10.78.0.9 port=80 mac=02:00:00:00:00:09\n");
    const uint8_t au8Silent[6] = {2, 0, 0, 0, 0, 9};
    // The simulator holds kCamAddr and its link is up, so it answers ARP for the address that is
    // asked for.
    MsgPtr p = ModAddr("admin", au8Silent, kCamAddr);
    EXPECT_EQ(ModResult(p), 0u);
    EXPECT_EQ(Status(p), 112u);
    EXPECT_GE(m_log.Count("IP 10.78.0.2 is conflict."), 1u);

    p = ModAddr("admin", au8Silent, "10.78.0.50");
    EXPECT_EQ(ModResult(p), 1u);
    EXPECT_EQ(Status(p), 114u);

    /* The simulator, found by a probe, is moved over ONVIF. */
    ASSERT_EQ(Status(ProbeByFamily("admin")), 0u);
    std::vector<OAG_PROBED_IPC_S> vec = Probed(GetProbedInner());
    ASSERT_FALSE(vec.empty());
    // Sets the login the simulator accepts; it has to match the "admin" and the default password
    // that ModAddr sends.
    s_pSim->SetScenario("user admin\npassword secret\n");
    p = ModAddr("admin", vec[0].au8Mac, "10.78.0.60");
    EXPECT_EQ(ModResult(p), 255u);
    EXPECT_EQ(Status(p), 0u);
    std::vector<std::string> vecReq = s_pSim->Requests("SetNetworkInterfaces");
    // One request and no more: the first login was right, so no second try follows.
    ASSERT_EQ(vecReq.size(), 1u);
    EXPECT_NE(vecReq[0].find("10.78.0.60"), std::string::npos);
    /* an unauthorised change answers the check's code with IE 756 = 2 */
    p = ModAddr("ghost", vec[0].au8Mac, "10.78.0.61");
    EXPECT_EQ(ModResult(p), 2u);
    EXPECT_NE(Status(p), 0u);
}

/* 10120: the camera refuses the first default password; the change is
 * tried once more with the other one (the camera-credential settings) and
 * succeeds. */
TEST_F(Discovery, InnerAddressChangeRetriesWithTheOtherDefaultPassword)
{
    NeedNet();
    LoadLib();
    char szUser[64] = {}, szA[64] = {}, szB[64] = {};
    ASSERT_EQ(Cfg_GetLen(CFG_OAG_DEF_USER_CMD, szUser, sizeof(szUser)), 0u);
    ASSERT_EQ(Cfg_GetLen(CFG_OAG_DEF_PASSWD_A_CMD, szA, sizeof(szA)), 0u);
    ASSERT_EQ(Cfg_GetLen(CFG_OAG_DEF_PASSWD_B_CMD, szB, sizeof(szB)), 0u);
    // The probe comes first because the change needs the camera's port and MAC from its record.
    ASSERT_EQ(Status(ProbeByFamily("admin")), 0u);
    std::vector<OAG_PROBED_IPC_S> vec = Probed(GetProbedInner());
    ASSERT_FALSE(vec.empty());
    // The simulator accepts the second password while the request below carries the first, so the
    // first try has to fail.
    s_pSim->SetScenario(std::string("user ") + szUser + "\npassword " + szB + "\n");

    VMP_OBJ_PTR<VMP_IPCADDR_MODBYBCAST_INNER_MSG_S> p(
        VMP_CreateIpcaddrModbybcastInnerMsg(m_upClient->Id(), nullptr, nullptr));
    ASSERT_EQ(VMP_Encode_Req(p.get()), 0u);
    *p->stServerAddr.Body() = {Addr(kCamAddr), vec[0].u16Port, {}};
    memcpy(p->stMacInfo.Body()->au8Mac, vec[0].au8Mac, 6);
    // The field takes 20 bytes with its terminator and the setting may be longer, so 19 characters
    // at most are copied.
    snprintf(p->stAccount.Body()->szUserName, 20, "%.19s", szUser);
    snprintf(p->stAccount.Body()->szPassword, 64, "%s", szA);
    EXPECT_EQ(Status(Ask(10120, p.get())), 0u);
    EXPECT_GE(m_log.Count("Success to Modify IPC address after adapting IPC passwd."), 1u);
    // One is expected although the change is tried twice, so the refused try isn't among the
    // requests listed here.
    EXPECT_EQ(s_pSim->Requests("SetNetworkInterfaces").size(), 1u);
    // The simulator is shared by the suite, so it goes back to the login that the other tests use.
    s_pSim->SetScenario("user admin\npassword secret\n");
}

/* What the library reads out of a match: address and port of the first
 * XAddr, and scope values. */
TEST(DiscoveryMatchTexts, XAddrsAndScopeValues)
{
    // No port means 80, and of several XAddrs the first one counts. 65535 and 65536 stand on
    // either side of the limit. 4294967376 is 2^32 + 80, which 32-bit arithmetic would turn into
    // 80. A host name or a text without a scheme is refused.
    const struct {
        const char *pszXAddrs;
        bool bOk;
        uint16_t u16Port;
    } kCases[] = {
        {"http://192.0.2.10/onvif/device_service", true, 80},
        {"http://192.0.2.10:8080/onvif/device_service http://[fe80::1]/onvif", true, 8080},
        {"http://192.0.2.10:65535/", true, 65535},
        {"http://192.0.2.10:65536/", false, 0},
        {"http://192.0.2.10:4294967376/", false, 0}, /* once wrapped into port 80 */
        {"http://192.0.2.10:0/", false, 0},
        {"http://camera.local/onvif", false, 0},
        {"192.0.2.10", false, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszXAddrs);
        uint32_t u32Addr = 0;
        uint16_t u16Port = 0;
        ASSERT_EQ(DIS_ParseXAddr(c.pszXAddrs, &u32Addr, &u16Port), c.bOk);
        // Address and port are checked for accepted texts only; for a refused one just the result
        // counts.
        if (c.bOk) {
            EXPECT_EQ(u16Port, c.u16Port);
            EXPECT_EQ(u32Addr, htonl(0xC000020A));
        }
    }
    const std::string strScopes = "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/hardwareX/no "
                                  "onvif://www.onvif.org/hardware/IPC-2 onvif://www.onvif.org/hardware/later";
    // The name must match a whole path segment, so "hardwareX" is passed over, and the first of
    // two matches wins, so "later" isn't returned.
    EXPECT_EQ(DIS_ScopeValue(strScopes, "hardware"), "IPC-2");
    // A scope that isn't there gives an empty text.
    EXPECT_EQ(DIS_ScopeValue(strScopes, "name"), "");
}

} // namespace
