/*
 * Builds the world the manager tests run in: recording modules around "oag_mgr", a scripted camera
 * kind under it, and a virtual clock. A test sends a request through SendToMgr; the manager loads
 * the camera through the Test functions, which answer from the shared Kind() script and log what
 * they were given. What the manager then pushes lands in Peer::Proc, where tests read it back by
 * command, by order or decoded. Peers and script are written while tests poll them, so their lists
 * are guarded by mutexes. SetUp must build the peers before the manager, and TearDown must retire
 * devices before their kind is removed.
 */
#include "tests/oag_mgr/mgr_test_env.h"

#include <cstring>

#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/net/net_bw.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_mgr.h"
#include "src/rm/rm_internal.h"
#include "tests/support/vmp_client.h"

uint32_t CORE_RegCfgRecords();

namespace mgrtest {

/* ---- Peer ---- */

Peer::Peer(const char *pszName)
{
    CORE_MOD_INFO_S stInfo{};
    // At most size - 1 characters are copied into a zeroed struct, so a long name is cut but stays
    // terminated.
    strncpy(stInfo.szModName, pszName, sizeof(stInfo.szModName) - 1);
    stInfo.u32Attr = 1;
    stInfo.u32Mask = 15;
    EXPECT_EQ(BP_ModInit(&stInfo, &m_hMod), 0u) << pszName;
    // The handler gets this object as a raw pointer, so a Peer must stay at its address and
    // outlive message delivery.
    EXPECT_EQ(BP_RegMsgProc(m_hMod, &Peer::Proc, this), 0u);
    EXPECT_EQ(BP_ModStart(m_hMod), 0u);
}

// Nothing is unregistered here. The fixture calls BP_ModResetAll in TearDown, before its Peer
// members are destroyed.
Peer::~Peer() = default;

uint32_t Peer::Id() const
{
    return BP_ModIdOfHandle(m_hMod);
}

// The code stays in force until it is set again, and Clear does not remove it. Setting 0 makes the
// command succeed again. Proc narrows the code to 16 bits for the response status.
void Peer::FailWith(uint16_t u16Cmd, uint32_t u32Code)
{
    std::lock_guard<std::mutex> lk(m_mtx);
    m_mapFail[u16Cmd] = u32Code;
}

std::vector<uint16_t> Peer::Commands()
{
    std::lock_guard<std::mutex> lk(m_mtx);
    std::vector<uint16_t> vec;
    for (const MsgPtr &p : m_vecMsgs)
        vec.push_back(p->u16Command);
    return vec;
}

// The stored messages stay in place, so repeated calls see them again. The caller owns the copies;
// a message whose copy fails is left out, so the result can be shorter than Count.
std::vector<MsgPtr> Peer::Take(uint16_t u16Cmd)
{
    std::lock_guard<std::mutex> lk(m_mtx);
    std::vector<MsgPtr> vec;
    for (const MsgPtr &p : m_vecMsgs) {
        if (p->u16Command != u16Cmd)
            continue;
        BP_MSG_HEAD_S *pstCopy = nullptr;
        if (BP_CopyVmpMsg(0, p.get(), &pstCopy) == 0)
            vec.emplace_back(pstCopy);
    }
    return vec;
}

size_t Peer::Count(uint16_t u16Cmd)
{
    std::lock_guard<std::mutex> lk(m_mtx);
    size_t ulNum = 0;
    for (const MsgPtr &p : m_vecMsgs)
        ulNum += p->u16Command == u16Cmd ? 1 : 0;
    return ulNum;
}

// Both lists are emptied together because Stamps pairs them by index.
void Peer::Clear()
{
    std::lock_guard<std::mutex> lk(m_mtx);
    m_vecMsgs.clear();
    m_vecStamps.clear();
}

std::vector<uint64_t> Peer::Stamps(uint16_t u16Cmd)
{
    std::lock_guard<std::mutex> lk(m_mtx);
    std::vector<uint64_t> vec;
    for (size_t i = 0; i < m_vecMsgs.size(); i++)
        if (m_vecMsgs[i]->u16Command == u16Cmd)
            vec.push_back(m_vecStamps[i]);
    return vec;
}

namespace {
// Shared by all peers, so stamps from different modules can be compared. It is not reset between
// tests: only the order of stamps means something, not their values.
std::atomic<uint64_t> g_u64Stamp{0};
}

// Records first and answers second, so a sender that has its response can rely on the message
// being in the list already.
uint32_t Peer::Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
{
    auto *pThis = static_cast<Peer *>(pArg);
    BP_MSG_HEAD_S *pstCopy = nullptr;
    uint32_t u32Fail = 0;
    {
        // Message and stamp are added under one lock, which keeps the lists the same length and
        // the stamps rising within a peer. The lock is dropped before the response is sent.
        std::lock_guard<std::mutex> lk(pThis->m_mtx);
        if (BP_CopyVmpMsg(0, pstMsg, &pstCopy) == 0) {
            pThis->m_vecMsgs.emplace_back(pstCopy);
            pThis->m_vecStamps.push_back(g_u64Stamp.fetch_add(1));
        }
        auto it = pThis->m_mapFail.find(pstMsg->u16Command);
        u32Fail = it != pThis->m_mapFail.end() ? it->second : 0;
    }
    // Other message types are recorded but get no response.
    if (pstMsg->u8Type == BP_MSG_TYPE_REQ) {
        BP_MSG_HEAD_S *pstRsp = nullptr;
        if (BP_CreateRespMsg(pstMsg, &pstRsp) == 0) {
            pstRsp->u8Type = u32Fail == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
            pstRsp->u16Status = static_cast<uint16_t>(u32Fail);
            (void)BP_SendRespMsg(pThis->m_hMod, pstRsp);
            BP_FreeMsgData(pstRsp);
        }
    }
    return 0;
}

/* ---- Test camera kind ---- */

KindScript &Kind()
{
    // One instance lives for the whole process, so what a test scripts would leak into the next
    // one if SetUp did not reset it.
    static KindScript s_st;
    return s_st;
}

namespace {

uint32_t TestOpen(OAG_DEV_S *, OAG_DEV_OPEN_PARAM_S *pstOpen)
{
    KindScript &st = Kind();
    // The count rises before the password is stored. A test that waits for a number of opens must
    // also wait for LoadIdle before it reads vecPasswords.
    st.u32Opens++;
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        st.vecPasswords.emplace_back(pstOpen->pstParam->szUserPasswd);
    }
    pstOpen->u8ChlNum = 1;
    return st.u32OpenResult.load();
}

uint32_t TestClose(OAG_DEV_S *)
{
    return BP_OK;
}

uint32_t TestConnected(OAG_DEV_S *)
{
    // Holds whatever u32OpenResult says, so an online test camera does not drop out through this
    // check.
    return 1;
}

int32_t TestFirstChl(OAG_DEV_S *)
{
    return 1;
}

/* Records a set code with the first word of its argument. */
template <uint32_t Code>
uint32_t TestSet(OAG_DEV_S *, int32_t, void *pvArg)
{
    KindScript &st = Kind();
    uint32_t u32Word = 0;
    // For code 5 the recorded word is the eighth, at byte 28 (7 * 4): a switch to type 7 is logged
    // as code 5 with argument 7. Code 25 or a null argument records 0.
    if (pvArg != nullptr && Code == 5)
        memcpy(&u32Word, static_cast<uint8_t *>(pvArg) + 7 * sizeof(uint32_t), sizeof(u32Word));
    else if (pvArg != nullptr && Code != 25)
        memcpy(&u32Word, pvArg, sizeof(u32Word));
    // Code and argument go in under one lock, since tests look up vecSetArgs by the index found in
    // vecSetCodes.
    std::lock_guard<std::mutex> lk(st.mtx);
    st.vecSetCodes.push_back(Code);
    st.vecSetArgs.push_back(u32Word);
    return BP_OK;
}

// This slot returns void, so TestSet does not fit it. A 0 argument is still recorded to keep the
// two lists in step.
void TestClearAlarm(OAG_DEV_S *, int32_t, void *)
{
    KindScript &st = Kind();
    std::lock_guard<std::mutex> lk(st.mtx);
    st.vecSetCodes.push_back(27);
    st.vecSetArgs.push_back(0);
}

uint32_t TestGetCap(OAG_DEV_S *, int32_t, void *pvOut)
{
    auto *pstCap = static_cast<OAG_MGR_IPC_CAP_S *>(pvOut);
    pstCap->u32EncodeCap = Kind().u32EncodeCap.load();
    pstCap->au8SmartEncodeCap[1] = Kind().u8SmartCapH265.load();
    pstCap->u8StreamCapValid = 1;
    snprintf(pstCap->szSerialNum, sizeof(pstCap->szSerialNum), "SN-TEST-1");
    return BP_OK;
}

/* Two enabled 1080p25 H.264 profiles (main and third). */
uint32_t TestGetBasic(OAG_DEV_S *, int32_t, void *pvOut)
{
    auto *pstParam = static_cast<OAG_DEV_PARAM_S *>(pvOut);
    for (uint32_t i : {0u, 2u}) {
        OAG_STREAM_PROFILE_S &st = pstParam->astProfile[i];
        st.u32Valid = 1;
        st.u32Width = 1920;
        st.u32Height = 1080;
        st.u32FrameRateLimit = 25;
        st.u32BitRateLimit = 4096;
        st.u8Encoding = 6;
    }
    // Counts the valid profiles, not the highest index: profiles 0 and 2 give 2.
    pstParam->u32StreamNum = 2;
    /* a guard on preset 2 after 30 s idle */
    const uint32_t au32Guard[4] = {1, 30, 0, 2};
    // The words are enable, idle seconds, mode and preset index, as the push test reads them back
    // from 11053.
    memcpy(pstParam->au32PtzGuard, au32Guard, sizeof(au32Guard));
    /* two inputs and a relay, a PTZ head with presets 1 and 3 */
    pstParam->u32IoRead = 1;
    pstParam->u32AlarmInNum = 2;
    // Each row is name, alarm type, enabled; the second input arrives in 10107 as type 2 and
    // disabled.
    pstParam->astAlarmIn[0] = {"door", 1, 1};
    pstParam->astAlarmIn[1] = {"window", 2, 0};
    pstParam->u32RelayNum = 1;
    pstParam->astRelay[0] = {"siren", 2, 7};
    pstParam->u32PtzInfoRead = 1;
    const uint32_t au32Space[6] = {1, 2, 3, 4, 5, 6};
    memcpy(pstParam->au32PtzSpace, au32Space, sizeof(au32Space));
    pstParam->u16PtzTimeout = 10;
    const float afRange[9] = {-1, 1, -1, 1, 0, 1, 0.5f, 0.5f, 0.25f};
    // The last value reaches "conf" as raw bits in au32Value2[8]. 0.25 is exact in a float, so the
    // test can compare it for equality.
    memcpy(pstParam->afPtzRange, afRange, sizeof(afRange));
    pstParam->u32PresetRead = 1;
    // Slot index is the preset number less one. Slot 1 is not filled, and 11060 is expected to
    // carry just the two tokens, in order.
    snprintf(pstParam->aszPresetToken[0], 32, "tok1");
    snprintf(pstParam->aszPresetToken[2], 32, "tok3");
    /* the camera's image settings and overlays: a name, a clock, a text */
    pstParam->u32ImageRead = 1;
    // Eight values are given and the last four bytes become 0. Byte 0 comes back as brightness 128
    // and byte 2 as saturation 90.
    const uint8_t au8Display[12] = {128, 100, 90, 0, 1, 0, 70, 3};
    memcpy(pstParam->au8Display, au8Display, sizeof(au8Display));
    pstParam->au32AdvImage[0] = 4;
    pstParam->au32AdvImage[22] = 3;
    pstParam->u32OsdRead = 1;
    OAG_DEV_OSD_S &stOsd = pstParam->stOsd;
    // Cleared first so that with bNoCameraName set the name and its enable flag are zero, whatever
    // the caller's struct held.
    stOsd = {};
    if (!Kind().bNoCameraName) {
        snprintf(stOsd.szName, sizeof(stOsd.szName), "Gate 1");
        stOsd.u32NameEnable = 1;
        stOsd.u32NameX = 100;
        stOsd.u32NameY = 9000;
    }
    stOsd.u32TimeEnable = 1;
    stOsd.u32TimeX = 200;
    stOsd.u32TimeY = 300;
    stOsd.u8TimeFormat = 2;
    stOsd.u8DateFormat = 3;
    stOsd.u8FontLevel = 2;
    stOsd.u8Red = 255;
    stOsd.u32TextNum = 1;
    stOsd.astText[0] = {1, 5000, 5000, "Dock"};
    snprintf(stOsd.aszToken[0], 64, "osd-time");
    snprintf(stOsd.aszToken[2], 64, "osd-text");
    // The hook runs last, after the answer is filled in, and with mtx held. It must not lock
    // Kind().mtx itself, as the mutex is not recursive.
    std::lock_guard<std::mutex> lk(Kind().mtx);
    if (Kind().fnInBasicInfo)
        Kind().fnInBasicInfo();
    return BP_OK;
}

/* Tamper detection on at sensitivity 3 over the left half; mask 1 of the
 * four privacy masks on. */
uint32_t TestGetTamper(OAG_DEV_S *, int32_t, void *pvOut)
{
    auto *pst = static_cast<OAG_TAMPER_PROOF_S *>(pvOut);
    pst->u32Enable = 1;
    pst->u32Sensitivity = 3;
    pst->u8AreaEnable = 1;
    // Just the right and bottom edges are written; the other two keep what the caller's struct
    // held.
    pst->u32Right = 5000;
    pst->u32Bottom = 10000;
    return BP_OK;
}

uint32_t TestGetMask(OAG_DEV_S *, int32_t, void *pvOut)
{
    auto *pst = static_cast<OAG_PRIVACY_MASK_S *>(pvOut);
    pst->u32Enable = 1;
    pst->astArea[1] = {1, 100, 200, 300, 400};
    return BP_OK;
}

OAG_DEV_S *CreateTestDev()
{
    auto *pst = new (std::nothrow) OAG_DEV_S();
    // Covers a failed allocation and a failed base init alike, since deleting a null pointer does
    // nothing.
    if (pst == nullptr || OAG_DEV_Base_Init(pst) != BP_OK) {
        delete pst;
        return nullptr;
    }
    // These assignments must follow OAG_DEV_Base_Init, so that they replace whatever it put in the
    // slots.
    pst->_OpenDev = TestOpen;
    pst->_CloseDev = TestClose;
    pst->_IsConnected = TestConnected;
    pst->_GetFirstChlNo = TestFirstChl;
    pst->_SetDateAndTime = TestSet<23>;
    pst->_SetAlarm = TestSet<19>;
    pst->_ResetAlarm = TestSet<26>;
    pst->_SetDst = TestSet<32>;
    pst->_SetStreamMode = TestSet<33>;
    pst->_SetDisconnectStore = TestSet<49>;
    pst->_SetVideoStream = TestSet<5>;
    pst->_ClearAlarmControl = TestClearAlarm;
    pst->_GetIpcCap = TestGetCap;
    pst->_GetDevBasicInfo = TestGetBasic;
    pst->_GetTamperProof = TestGetTamper;
    pst->_GetPrivacyMask = TestGetMask;
    return pst;
}

} // namespace

void InstallTestKind(uint32_t u32AccessType)
{
    OAG_DEV_SetTestKind(u32AccessType, CreateTestDev, OAG_DEV_Base_Destroy);
}

void RemoveTestKind(uint32_t u32AccessType)
{
    OAG_DEV_SetTestKind(u32AccessType, nullptr, nullptr);
}

VMP_RES_CODE_S ChlCode(uint8_t u8Chl)
{
    // Channel 3 gives 3 in the third field and 7 in the last. The cast is needed because u8Chl + 4
    // is an int, which braces refuse to narrow.
    return VMP_RES_CODE_S{17, 0, u8Chl, 0, 1, 0, 0, static_cast<uint8_t>(u8Chl + 4)};
}

bool LoadIdle(uint32_t u32Chl)
{
    OAG_DEV_LIST_S *pst = nullptr;
    if (OAG_Dev_GetDev(u32Chl, &pst) != 1)
        return true;
    uint32_t u32Busy = 0;
    {
        // The inner scope unlocks before the reference is given back, so the record's mutex is not
        // touched after the release.
        std::lock_guard<std::mutex> lk(pst->mtxThread);
        u32Busy = pst->u32IsProcByThread;
    }
    OAG_Dev_ReleaseDev(pst);
    return u32Busy == 0;
}

/* ---- Fixture ---- */

MgrTest::MgrTest() : m_root({"analog_channels = 4", "digital_channels = 16"}) {}

void MgrTest::SetUp()
{
    BP_ModResetAll();
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    ASSERT_EQ(CORE_RegCfgRecords(), 0u);
    ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
    ASSERT_EQ(BP_LOG_SpecLogInit(256), 0u);
    NETWORKBW_InputBwReset();
    KindScript &st = Kind();
    st.u32OpenResult = 0;
    st.u32Opens = 0;
    st.u32EncodeCap = 0;
    st.u8SmartCapH265 = 0;
    st.bNoCameraName = false;
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        st.vecPasswords.clear();
        st.vecSetCodes.clear();
        st.vecSetArgs.clear();
        st.fnInBasicInfo = nullptr;
    }
    InstallTestKind(OAG_LINEIN_PRIVATE);
    // The peers exist before the manager starts, so its first pushes already find their modules.
    // "mgr_test" is the sender of the tests' own requests.
    m_pRm = std::make_unique<Peer>("rm");
    m_pConf = std::make_unique<Peer>("conf");
    m_pPtz = std::make_unique<Peer>("ptz");
    m_pMt = std::make_unique<Peer>("mt");
    m_pSmart = std::make_unique<Peer>("smart");
    m_pAlarm = std::make_unique<Peer>("alarm");
    m_pSpnp = std::make_unique<Peer>("spnp");
    m_pTest = std::make_unique<Peer>("mgr_test");
    m_pstMgr = Module_OagMgr_Create("oag_mgr");
    ASSERT_NE(m_pstMgr, nullptr);
    ASSERT_EQ(Module_Reg(m_pstMgr), 0u);
    ASSERT_EQ(Module_Start(m_pstMgr), 0u);
}

// gtest runs this even when an ASSERT in SetUp failed, so m_pstMgr can still be null here.
void MgrTest::TearDown()
{
    EXPECT_TRUE(oagtest::RetireDevs());
    BP_ModResetAll();
    // Covers the 4 analog and 16 digital channels. The result is ignored because few of them are
    // open in a given test. The devices are closed before their kind is removed.
    for (uint32_t i = 1; i <= 20; i++)
        (void)OAG_SM_CloseDevice(("IPC" + std::to_string(i)).c_str());
    RemoveTestKind(OAG_LINEIN_PRIVATE);
    BP_MEM_FreeEx(&m_pstMgr, __FILE__, __LINE__);
    Cfg_DeInit();
    BP_LOG_SpecLogClose();
    NETWORKBW_InputBwReset();
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    // Checked last, so severe lines logged during the teardown fail the test too.
    EXPECT_TRUE(m_log.Severe().empty());
}

// The request must be encoded already. The result is either the send's own error or the manager's
// status, for example 102 for an unknown channel.
uint32_t MgrTest::SendToMgr(uint16_t u16Cmd, VMP_MSG_OBJ_S *pstObj)
{
    uint32_t u32Dst = 0;
    EXPECT_EQ(BP_GetModuleID(m_pTest->Handle(), "oag_mgr", &u32Dst), 0u);
    VMP_SetReqMsgHead(u16Cmd, 77, m_pTest->Id(), u32Dst, m_pTest->Handle(), pstObj);
    BP_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Ret = BP_SendSyncMsg(m_pTest->Handle(), u32Dst, pstObj->pstReqMsg, 30, &pstRsp);
    BP_FreeMsgData(pstObj->pstReqMsg);
    // The request was freed above whatever the send returned; clearing the pointer keeps the
    // object from referring to freed memory.
    pstObj->pstReqMsg = nullptr;
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = pstRsp->u8Type == BP_MSG_TYPE_RSP_OK ? 0 : pstRsp->u16Status;
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}

uint32_t MgrTest::AddCamera(const std::vector<uint8_t> &vecChl, const char *pszAddr, uint8_t u8Protocol,
                            const char *pszUser, const char *pszPasswd)
{
    VMP_OBJ_PTR<VMP_IPC_ADD_INNER_MSG_S> pstObj(VMP_CreateIpcAddInnerMsg(m_pTest->Id(), nullptr, nullptr));
    pstObj->stAddChl.SetCount(static_cast<uint32_t>(vecChl.size()));
    // The count is set before encoding and the bodies are filled after it, in place in the encoded
    // message. KickOff fills its bodies in the same order.
    EXPECT_EQ(VMP_Encode_Req(pstObj.get()), 0u);
    for (size_t i = 0; i < vecChl.size(); i++)
        *pstObj->stAddChl.At(static_cast<uint32_t>(i)) = VMP_ADD_CHL_S{ChlCode(vecChl[i]), 1, {}};
    VMP_SERVER_ADDR_S *pstAddr = pstObj->stServerAddr.Body();
    // 2 is AF_INET on Linux. Success is 0 here, unlike the 1 of the POSIX inet_pton.
    EXPECT_EQ(BP_inet_pton(2, pszAddr, &pstAddr->stAddr), 0u);
    pstAddr->u16Port = VmpClosedPort();
    snprintf(pstObj->stAccount.Body()->szUserName, 20, "%s", pszUser);
    snprintf(pstObj->stAccount.Body()->szPassword, 64, "%s", pszPasswd);
    *pstObj->stIpcAttr.Body() = VMP_IPC_ATTR_S{u8Protocol, 1, 0, 0};
    return SendToMgr(VMP_MSG_IPC_ADD_INNER, pstObj.get());
}

uint32_t MgrTest::KickOff(uint8_t u8Chl, uint32_t u32State)
{
    VMP_OBJ_PTR<VMP_MEDIA_KICKOFF_FOR_IPC_MSG_S> pstKick(
        VMP_CreateMediaKickoffForIpcMsg(m_pTest->Id(), nullptr, nullptr));
    EXPECT_EQ(VMP_Encode_Req(pstKick.get()), 0u);
    *pstKick->stResCode.Body() = ChlCode(u8Chl);
    pstKick->stChlStatus.Body()->u32Status = u32State;
    return SendToMgr(VMP_MSG_MEDIA_KICKOFF_FOR_IPC, pstKick.get());
}

uint8_t MgrTest::State(uint32_t u32Chl)
{
    OAG_DEV_LIST_S *pst = nullptr;
    if (OAG_Dev_GetDev(u32Chl, &pst) != 1)
        return 0xFF;
    uint8_t u8State = pst->u8Status;
    OAG_Dev_ReleaseDev(pst);
    return u8State;
}

bool MgrTest::WaitState(uint32_t u32Chl, uint8_t u8State)
{
    return WaitFor([&] { return State(u32Chl) == u8State; });
}

std::vector<uint32_t> MgrTest::ReportedStates(uint32_t u32Chl)
{
    std::vector<uint32_t> vec;
    // Works on copies and consumes nothing, so it can be called again inside WaitFor. A camera
    // that loads well gives 0, 1.
    for (MsgPtr &p : m_pRm->Take(VMP_MSG_PUT_IPC_STATUS_INNER)) {
        VMP_OBJ_PTR<VMP_PUT_IPC_STATUS_INNER_MSG_S> pstObj(VMP_CreatePutIpcStatusInnerMsg(0, p.get(), nullptr));
        if (pstObj == nullptr || VMP_Decode_Req(pstObj.get()) != 0)
            continue;
        if (pstObj->stResCode.Body()->u8MappingChlIndex == u32Chl)
            vec.push_back(pstObj->stStatus.Body()->u32Status);
    }
    return vec;
}

std::vector<uint32_t> OptLogMinors()
{
    std::vector<CORE_OPT_LOG_S> vecRec(64);
    uint32_t u32Num = 0;
    // Reads at most 64 entries over the full time range. A camera that comes online, drops and
    // returns gives 304, 305, 304.
    EXPECT_EQ(BP_LOG_SpecLogRead(OAG_MGR_OPTLOG_MAJOR, 0, UINT32_MAX, vecRec.data(), 64, &u32Num), 0u);
    std::vector<uint32_t> vec;
    for (uint32_t i = 0; i < u32Num; i++)
        vec.push_back(vecRec[i].u16Minor);
    return vec;
}

void MgrTest::Poll()
{
    // A load started by the poll may still be running on its thread afterwards, so tests follow
    // this with WaitState or LoadIdle.
    oagtest::AdvanceSettled(m_pstMgr->hModHandle, OAG_MGR_POLL_MS);
}

} // namespace mgrtest
