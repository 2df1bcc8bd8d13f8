/*
 * The linkage module in-process on the virtual clock: the alarm broadcast
 * is published on the event bus in its byte form, the receivers of the
 * actions ("mmi", "net", "ptz", "conf", "stor", "snap", "ga") are fake
 * modules registered by name, the channel registry is the real module with
 * three cameras, and the buzzer and alarm LED are the simulated board's.
 * Board: 2 analog and 8 digital channels (channels 1-2 local, 3-10 camera
 * mappings 1-8; cameras on channels 3, 4 and 5), 4 alarm inputs, 2 outputs.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/drv/drv.h"
#include "platform/sys/sys_board.h"
#include "src/alarm/alarm_internal.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
#include "src/frame/led_func.h"
#include "src/frame/user_func.h"
#include "src/linkage/linkage_internal.h"
#include "src/rm/rm_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/net/admin_login.h"

// TearDown calls this after AdapterEnv::TearDown and before m_pstRm is freed.
void RM_ResetForTest();

namespace {

// Upper limit for a single wait on an answer, in milliseconds. Inner and the admin login use it;
// reaching it fails the test instead of letting it hang.
constexpr uint32_t kWaitMs = 5000;

VMP_RES_CODE_S Chl(uint32_t n)
{
    VMP_RES_CODE_S st{};
    CORE_GetChlResCode(n, &st);
    return st;
}
VMP_RES_CODE_S AlarmIn(uint32_t n)
{
    VMP_RES_CODE_S st{};
    CORE_GetAlarmInResCode(n, &st);
    return st;
}
VMP_RES_CODE_S AlarmOut(uint32_t n)
{
    VMP_RES_CODE_S st{};
    CORE_GetAlarmOutResCode(n, &st);
    return st;
}
// The first argument is the camera's mapping number, not its channel number: IpcOut(1, 1) is
// output 1 of the camera on channel 3, and matches the bit that Rule::IpcOutBits(1, 0x01) sets.
VMP_RES_CODE_S IpcOut(uint32_t c, uint32_t n)
{
    VMP_RES_CODE_S st{};
    CORE_GetIpcAlarmOutResCode(c, n, &st);
    return st;
}
// Compares raw bytes, so a difference in a field the test does not care about also counts. The
// helpers above start from a zeroed code for that reason: whatever the filler leaves alone
// compares equal.
bool Same(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

/* A rule being written: its selections allocated for this board. */
struct Rule {
    CORE_LINKAGE_CFG_S st{};
    // CORE_LinkageInit must run before a setter, because the setters write through the pointers it
    // allocates. The destructor gives those selections back, so Store has to be called while the
    // Rule is alive, and a Rule is meant to be used in place, not copied. Without further setters
    // a rule has its action bits but no channels or outputs selected by the test.
    Rule(uint16_t u16Type, uint16_t u16Act)
    {
        // EXPECT and not ASSERT: the fatal form returns from the function, which GoogleTest does
        // not support in a constructor.
        EXPECT_EQ(0u, CORE_LinkageInit(&st.stRule));
        st.stRule.u16AlarmType = u16Type;
        st.stRule.u16ActFlag = u16Act;
    }
    ~Rule() { CORE_LinkageDeInit(&st.stRule); }
    // Channel numbers are 1-based and map to bit (n - 1) % 32 of word (n - 1) / 32: channel 3 is
    // 0x4 in word 0, channel 33 would be bit 0 of word 1. The caller must keep n between 1 and 32
    // * u32ChlWords; the index is not checked here.
    Rule &Set(uint32_t *pu32Map, std::initializer_list<uint32_t> lst)
    {
        // Clearing the whole map first makes a call replace the earlier selection: Rec({3})
        // followed by Rec({5}) leaves channel 5 alone.
        for (uint32_t n = 1; n <= 32 * st.stRule.u32ChlWords; n++)
            pu32Map[(n - 1) / 32] &= ~(1u << ((n - 1) % 32));
        for (uint32_t n : lst)
            pu32Map[(n - 1) / 32] |= 1u << ((n - 1) % 32);
        return *this;
    }
    Rule &Rec(std::initializer_list<uint32_t> l) { return Set(st.stRule.pu32RecChlMap, l); }
    Rule &Mon(std::initializer_list<uint32_t> l) { return Set(st.stRule.pu32MonitorChlMap, l); }
    Rule &Snap(std::initializer_list<uint32_t> l) { return Set(st.stRule.pu32SnapChlMap, l); }
    // Unlike Set this adds to the selection, so chained calls build up several channels. Bitmap
    // and arrays share the index: Ptz(3, LINK_PTZ_PRESET, 7) sets bit 2 and fills entry 2 of both
    // arrays.
    Rule &Ptz(uint32_t n, uint8_t u8Act, uint8_t u8No)
    {
        st.stRule.pu32PtzChlMap[(n - 1) / 32] |= 1u << ((n - 1) % 32);
        st.stRule.pu8PtzActType[n - 1] = u8Act;
        st.stRule.pu8PtzActNo[n - 1] = u8No;
        return *this;
    }
    // Replaces the whole first byte. Bit 0 is output 1 and bit 1 output 2, so 0x02 selects output
    // 2 and 0x00 none; one byte covers the two outputs of this board.
    Rule &Out(uint8_t u8Local) { st.stRule.pu8AlarmOutMap[0] = u8Local; return *this; }
    // One byte per camera, indexed by mapping number from 1, one bit per output. IpcOutBits(5,
    // 0x03) therefore selects outputs 1 and 2 of mapping 5, which is channel 7.
    Rule &IpcOutBits(uint32_t u32Mapping, uint8_t u8Bits)
    {
        st.stRule.pu8IpcAlarmOutMap[u32Mapping - 1] = u8Bits;
        return *this;
    }
    // Files the rule under the alarm source stCode, or under LINK_DEV_RES_CODE for the device's
    // rule. It returns without waiting for the linkage to react, so a test that expects messages
    // from a rule change calls Settle afterwards.
    uint32_t Store(const VMP_RES_CODE_S &stCode) { return LINK_SetCfg(CFG_LINKAGE_CMD, &stCode, &st.stRule); }
};

// Runs the real "linkage" module between fakes. A test stores a Rule, publishes an alarm with
// Raise, and then reads what reached the receivers through Msgs and what happened to LED and
// buzzer from the driver. Raise and Settle leave the receivers idle, so counts taken with Marks
// afterwards are stable. The list of running alarms is separate: Raise does not change it,
// SetActive does.
class Linkage : public AdapterEnv {
protected:
    // The order matters: configuration descriptors first, since the Cfg_Set calls below write
    // commands they describe; then the board; then cameras, device name and buzzer limit; then the
    // fake receivers; and the real modules last, so that they start against a complete setup. A
    // failed ASSERT ends SetUp and skips the test body, but TearDown still runs.
    void SetUp() override
    {
        uint32_t u32Num = 0;
        ASSERT_EQ(0u, Cfg_RegDesc(CORE_LinkageCfgDesc()));
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs, RM_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        SYS_BoardSet("analog_channels", "2");
        SYS_BoardSet("digital_channels", "8");
        SYS_BoardSet("features", "3");
        ASSERT_EQ(0u, BP_LOG_SpecLogInit(256));
        ASSERT_EQ(0u, DRV_Init());
        /* The alarm module's own list, which the linkage reads through
         * ALARM_GetAlarmInfoList; the fixture says which alarms run. */
        m_pstAlarmCtx = ALARM_CtxCreate();
        // m = 1, 2, 3 gives channels 3, 4, 5 on ports 81, 82, 83; the address is shared and the
        // port tells the cameras apart. Channels 6 to 10 are left without a camera, which the
        // tests on skipped channels rely on.
        std::vector<CFG_IPC_INFO_S> vecCams;
        for (uint8_t m : {1, 2, 3}) {
            CFG_IPC_INFO_S st{};
            st.stResCode = Chl(2u + m);
            st.u8Protocol = 1;
            st.u8IpcIdx = 1;
            BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.10", &st.stAddr);
            st.u16Port = static_cast<uint16_t>(80 + m);
            vecCams.push_back(st);
        }
        // The list only points into vecCams, so it is built after the last push_back, which could
        // move the elements, and the vector has to outlive Cfg_Set.
        CFG_IPC_LIST_S stList = {static_cast<uint32_t>(vecCams.size()), vecCams.data()};
        ASSERT_EQ(0u, Cfg_Set(CFG_IPC_LIST_CMD, &stList));
        CFG_DEV_BASIC_S stBasic{};
        // The alarm e-mail is expected to carry this name, see the szDevName check in the first
        // test.
        snprintf(stBasic.szDevName, sizeof(stBasic.szDevName), "%s", "front door");
        ASSERT_EQ(0u, Cfg_Set(CFG_DEV_BASIC_CMD, &stBasic));
        // No buzzer limit by default; a test that needs one calls SetDuration itself.
        SetDuration(0);
        for (const char *psz : {"mmi", "net", "ptz", "conf", "stor", "snap", "ga"})
            m_mapFake[psz] = &AddModule(psz, FakeModule::Mode::Answer);
        // "alarm" publishes events and "inner" sends requests and collects the answers. Both stay
        // out of m_mapFake, so Settle, Marks and the silence checks cover the action receivers
        // alone.
        m_pAlarm = &AddModule("alarm", FakeModule::Mode::Answer);
        m_pInner = &AddModule("inner", FakeModule::Mode::Answer);
        using CREATE_PF = CORE_MOD_S *(*)(const char *);
        const std::tuple<CORE_MOD_S **, CREATE_PF, const char *> astMods[] = {
            {&m_pstRm, Module_Rm_Create, "rm"},
            {&m_pstUser, Module_User_Create, "user"},
            {&m_pstLink, Module_Linkage_Create, "linkage"}};
        // The pointer is stored in its member before the checks, so TearDown can free what was
        // created even if registering or starting it fails. The linkage comes last, after the
        // registry and user modules.
        for (const auto &[ppst, pfn, psz] : astMods) {
            *ppst = pfn(psz);
            ASSERT_NE(nullptr, *ppst);
            ASSERT_EQ(0u, Module_Reg(*ppst));
            ASSERT_EQ(0u, Module_Start(*ppst));
        }
    }
    // The linkage is shut down before the alarm context is destroyed because it reads that
    // context's list of running alarms. The module objects are freed at the very end, after the
    // environment has gone down and the resets have run.
    void TearDown() override
    {
        m_stClient.Close();
        StopGateway();
        if (m_pstLink != nullptr)
            (void)Module_DeInit(m_pstLink);
        ALARM_CtxDestroy(m_pstAlarmCtx);
        m_pstAlarmCtx = nullptr;
        // Several tests finish with an alarm still raised, and each such alarm keeps a hold on the
        // LED. One call drops one hold, hence the loop until the count is zero; otherwise the next
        // test would start with the LED lit.
        while (LED_AlarmLightCount() > 0)
            (void)LED_AlarmLight(0);
        BP_MT_ResetAll();
        AdapterEnv::TearDown();
        BP_LOG_SpecLogClose();
        RM_ResetForTest();
        USER_ResetForTest();
        BP_Ability_ResetAll();
        DRV_FaultClearAll();
        for (CORE_MOD_S **pp : {&m_pstRm, &m_pstUser, &m_pstLink})
            BP_MEM_FreeEx(pp, __FILE__, __LINE__);
    }

    // Buzzer limit in seconds, which is also the number of one-second ticks: 10 stops it at the
    // tenth tick. 0 means no limit, except that a disk alarm still stops after 600 ticks.
    void SetDuration(uint32_t u32Sec)
    {
        CFG_U32_S st{u32Sec};
        ASSERT_EQ(0u, Cfg_Set(CFG_BUZZER_CMD, &st));
    }
    FakeModule &F(const char *psz) { return *m_mapFake.at(psz); }
    void Settle()
    {
        // The linkage has to be idle first: by then its messages are in the receivers' queues, and
        // waiting for the receivers covers them. In the opposite order a receiver could be found
        // idle just before a message reached it.
        ASSERT_TRUE(ModSettled(m_pstLink->hModHandle));
        for (auto &[psz, p] : m_mapFake)
            ASSERT_TRUE(ModSettled(p->Handle())) << psz;
    }
    /* Publishes the alarm broadcast as the alarm module sends it and lets
     * every receiver run. */
    void Raise(uint16_t u16Type, const VMP_RES_CODE_S &stSrc, const std::string &strExt = "")
    {
        // The end of an alarm is its type plus 1000 with the same source, so tests publish it with
        // a second Raise. The serial goes up with each call, and the alarm time is 1797000000 plus
        // that serial, which lets a test compute the expected time from m_u32Serial.
        ALARM_EVENT_S e{};
        e.u32Serial = ++m_u32Serial;
        e.stResCode = stSrc;
        e.u16AlarmType = u16Type;
        e.u32ExtLen = static_cast<uint32_t>(strExt.size());
        // An empty attachment is sent as a null pointer with length 0. The cast drops const
        // because the field is not const; strExt stays alive until the event has been serialised.
        e.pExtData = strExt.empty() ? nullptr : const_cast<char *>(strExt.data());
        // The buffer is sized for this event including its attachment, and the length the
        // serialiser reports is what gets published.
        std::vector<uint8_t> vec(CORE_AlarmEventDataLen(&e));
        uint32_t u32Len = 0;
        ASSERT_EQ(0u, CORE_AlarmEventSerialise(&e, 1797000000u + m_u32Serial, vec.data(), vec.size(), &u32Len));
        ASSERT_EQ(0u, m_pAlarm->RaiseEvent(0, 1, vec.data(), u32Len));
        Settle();
    }
    // Replaces the list of running alarms without publishing anything. An empty argument means
    // that no alarm runs. Entries are pushed at the front, so the list ends up in reverse order of
    // the argument.
    void SetActive(std::initializer_list<std::pair<uint16_t, VMP_RES_CODE_S>> lst)
    {
        // The linkage can read the list from its own context, so emptying and refilling happen
        // under one lock and a reader never sees the half-built list. The guard also releases the
        // lock if the ASSERT below returns early.
        std::lock_guard<std::mutex> lk(m_pstAlarmCtx->mtxActive);
        while (m_pstAlarmCtx->pstActive != nullptr) {
            ALARM_ACT_NODE_S *p = m_pstAlarmCtx->pstActive;
            m_pstAlarmCtx->pstActive = p->pstNext;
            BP_MEM_FreeEx(&p, __FILE__, __LINE__);
        }
        for (const auto &[t, c] : lst) {
            // The zeroing allocation leaves the fields that are not set here at 0. It belongs to
            // the same allocator as the BP_MEM_FreeEx above, which releases these nodes on the
            // next call.
            auto *p = static_cast<ALARM_ACT_NODE_S *>(BP_MEM_CallocEx(0, 1, sizeof(ALARM_ACT_NODE_S), __FILE__, __LINE__));
            ASSERT_NE(nullptr, p);
            p->stEvent.stResCode = c;
            p->stEvent.u16AlarmType = t;
            p->pstNext = m_pstAlarmCtx->pstActive;
            m_pstAlarmCtx->pstActive = p;
        }
    }
    /* Runs fn in the module's context and waits for it. */
    void InLink(const std::function<void()> &fn)
    {
        // The posted function receives a single pointer, so the callback and its completion flag
        // travel in one object. That object is on this stack frame, and the wait at the end keeps
        // it in place while the module uses it. The flag is atomic because one thread sets it and
        // another polls it.
        struct Job {
            const std::function<void()> *pfn;
            std::atomic<bool> bDone{false};
        } stJob{&fn};
        ASSERT_EQ(0u, BP_ModPost(
                          m_pstLink->hModHandle,
                          [](void *pv) {
                              auto *p = static_cast<Job *>(pv);
                              (*p->pfn)();
                              // Set last, after the callback has returned: the waiting test may go
                              // on as soon as it sees the flag, and then reads the variables the
                              // callback wrote.
                              p->bDone = true;
                          },
                          &stJob));
        ASSERT_TRUE(WaitUntil([&] { return stJob.bDone.load(); }));
    }
    /* One second at a time, each tick run before the next second starts
     * (the platform folds late ticks of a periodic timer into one). */
    void Tick(uint32_t u32Sec)
    {
        for (uint32_t i = 0; i < u32Sec; i++) {
            uint32_t u32Timer = 0, u32Ticks = 0;
            // The control block belongs to the module, so timer and tick count are read in its
            // context, and before the clock moves: the count is the baseline that shows whether
            // this second's tick has run.
            InLink([&] {
                u32Timer = LinkCtrl().u32BuzzerTimer;
                u32Ticks = LinkCtrl().u32BuzzerTicks;
            });
            Advance(1000);
            // No timer means no tick will come for this second, and waiting for one would fail the
            // test. This also lets Tick run on past the moment the buzzer stops.
            if (u32Timer == 0)
                continue;
            // Waits for any change, not for an increase, so a tick that resets the counter also
            // ends the wait.
            ASSERT_TRUE(WaitUntil([&] {
                uint32_t u32Now = 0;
                InLink([&] { u32Now = LinkCtrl().u32BuzzerTicks; });
                return u32Now != u32Ticks;
            })) << "tick " << i;
        }
    }

    // One received message: its command, the low 28 bits of its sequence number and the parsed
    // frame.
    struct Got {
        uint16_t u16Cmd;
        uint32_t u32Seq;
        VmpFrame st;
    };
    /* Every message a fake received with that command, from index ulFrom. */
    std::vector<Got> Msgs(const char *psz, uint16_t u16Cmd, size_t ulFrom = 0)
    {
        std::vector<Got> vec;
        FakeModule &f = F(psz);
        // ulFrom counts all messages the fake has received, not just those with this command, so a
        // value from Marks fits directly.
        for (size_t i = ulFrom; i < f.Count(); i++) {
            if (f.Head(i).u16Command != u16Cmd)
                continue;
            // The top four bits of the sequence number are masked off, so that tests can compare
            // consecutive requests as s, s + 1, s + 2.
            Got g{u16Cmd, f.Head(i).u32SeqNum & 0x0FFFFFFFu, {}};
            const std::vector<uint8_t> vecBytes = f.Bytes(i);
            // A frame that does not parse fails the test but is still added, so the number of
            // messages stays correct.
            EXPECT_TRUE(VmpParseFrame(vecBytes.data(), vecBytes.size(), &g.st));
            vec.push_back(g);
        }
        return vec;
    }
    // Message counts per receiver at this moment. Passed to Msgs as the start index they hide what
    // came earlier; two equal results mean that none of the receivers got anything in between.
    // Take them when the module is settled, as it is after Raise.
    std::map<const char *, size_t> Marks()
    {
        std::map<const char *, size_t> m;
        for (auto &[psz, p] : m_mapFake)
            m[psz] = p->Count();
        return m;
    }
    // Collects the elements of one type in the order they have in the frame, which lets tests pair
    // two lists by position. A body shorter than T is left out, a longer one is cut to the size of
    // T. The bytes are copied into a T rather than read through a cast pointer.
    template <class T>
    static std::vector<T> All(const VmpFrame &st, uint16_t u16Ie)
    {
        std::vector<T> vec;
        for (const VmpIe &ie : st.vecIes)
            if (ie.u16Type == u16Ie && ie.vecBody.size() >= sizeof(T)) {
                T t;
                memcpy(static_cast<void *>(&t), ie.vecBody.data(), sizeof(T));
                vec.push_back(t);
            }
        return vec;
    }
    // For elements that must be present: a missing one fails the test and yields a zeroed T, so
    // the checks after it still run.
    template <class T>
    static T One(const VmpFrame &st, uint16_t u16Ie)
    {
        T t{};
        EXPECT_TRUE(st.IeAs(u16Ie, &t)) << "IE " << u16Ie;
        return t;
    }
    // The field is named after the alarm type but holds the record kind: alarm type 4 is recorded
    // as kind 2, as the table in RecordAndGrabKindsFollowTheAlarmType shows.
    static uint16_t RecKind(const Got &g) { return One<VMP_RECORD_CTRL_S>(g.st, VMP_IE_RECORD_CTRL).u16AlarmType; }
    static uint16_t RecOn(const Got &g) { return One<VMP_RECORD_CTRL_S>(g.st, VMP_IE_RECORD_CTRL).u16StorEnableFlag; }
    static VMP_RES_CODE_S Res(const Got &g) { return One<VMP_RES_CODE_S>(g.st, VMP_IE_RES_CODE); }
    // Returns a copy of the linkage's state for one alarm and source. It is read straight from the
    // test's thread, so the module has to be settled first. Without an entry the result is an
    // empty node.
    LINK_STATUS_NODE_S Node(uint16_t u16Type, const VMP_RES_CODE_S &stCode)
    {
        EXPECT_TRUE(ModSettled(m_pstLink->hModHandle));
        const LINK_STATUS_NODE_S *p = LINK_FindStatusNode(u16Type, stCode);
        return p != nullptr ? *p : LINK_STATUS_NODE_S{};
    }
    // The answer tells whether an alarm holds the buzzer, not whether it sounds: after the three
    // beeps of an illegal access it is 0.
    uint32_t BuzzerStatus()
    {
        const std::vector<uint8_t> vecBytes =
            VmpRequest(VMP_MSG_BUZZER_STAT_QRY, ++m_u32Serial).UserLog(VMP_LOGIN_ID_INNER).Bytes();
        VmpFrame st = Inner(vecBytes);
        EXPECT_EQ(st.stHead.u8Type, BP_MSG_TYPE_RSP_OK);
        return One<VMP_U32_S>(st, VMP_IE_ENABLED).u32Value;
    }
    /* A request to "linkage" from another module: the answer. */
    VmpFrame Inner(const std::vector<uint8_t> &vecBytes)
    {
        // The answer is recognised by position: it is the first message "inner" receives after
        // this count. That works as long as requests are sent one at a time.
        const size_t ulBefore = m_pInner->Count();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pInner->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        // The copy above overwrites the message head as well, so the content length is written
        // again afterwards: total size less the head.
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        EXPECT_EQ(0u, m_pInner->SendTo(m_pstLink->u32ModId, pstMsg));
        // The message still belongs to the sender after SendTo and is released here.
        BP_FreeMsgData(pstMsg);
        EXPECT_TRUE(m_pInner->WaitCount(ulBefore + 1, kWaitMs));
        VmpFrame st;
        const std::vector<uint8_t> vec = m_pInner->Bytes(ulBefore);
        EXPECT_TRUE(VmpParseFrame(vec.data(), vec.size(), &st));
        return st;
    }

    std::map<const char *, FakeModule *> m_mapFake;
    FakeModule *m_pAlarm = nullptr;
    FakeModule *m_pInner = nullptr;
    CORE_MOD_S *m_pstRm = nullptr;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstLink = nullptr;
    // Created in SetUp and destroyed in TearDown once the linkage is down. SetActive edits its
    // list of running alarms.
    ALARM_CTX_S *m_pstAlarmCtx = nullptr;
    VmpClient m_stClient;
    // One counter for alarm serials, alarm times and request numbers. BuzzerStatus and other
    // requests advance it too, so a check against the last alarm has to come before them.
    uint32_t m_u32Serial = 0;
};

/* Local alarm input 1 with every action: the eight actions in their order
 * (told by the request sequence numbers; the pop-up reuses the last one),
 * and the end's undo in its order. */
TEST_F(Linkage, AlarmInputRunsEveryActionInOrderAndTheEndUndoesThem)
{
    const VMP_RES_CODE_S stIn1 = AlarmIn(1);
    // 0xFF switches on all eight actions. E-mail, buzzer and pop-up need no selection, so the
    // setters below fill in just the other five.
    Rule stRule(ALARM_TYPE_ALARM_IN, 0xFF);
    stRule.Mon({1}).Rec({3}).Snap({3}).Out(0x01).Ptz(3, LINK_PTZ_PRESET, 7);
    ASSERT_EQ(0u, stRule.Store(stIn1));
    Raise(ALARM_TYPE_ALARM_IN, stIn1, "POS 12.50");
    // LED and buzzer are driven directly and send no message, so they are checked at the driver.
    EXPECT_EQ(1u, DRV_LedGetState(DRV_LED_ALARM));
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);

    const auto vecMon = Msgs("mmi", VMP_MSG_LINK_MONITOR);
    const auto vecMail = Msgs("net", VMP_MSG_EMAIL_ALARM_UPLOAD_INNER);
    const auto vecPtz = Msgs("ptz", VMP_MSG_PTZ_COMMAND);
    const auto vecOut = Msgs("conf", VMP_MSG_MANUALLY_ACTION_OUTPUT);
    const auto vecRec = Msgs("stor", VMP_MSG_RECORD_CTRL);
    const auto vecGrab = Msgs("snap", VMP_MSG_PIC_GRAB_CTRL);
    const auto vecPop = Msgs("mmi", VMP_MSG_POP_WINDOW);
    // Asserted for every list before element 0 is used below; a fatal failure leaves the test here
    // instead of indexing an empty vector.
    for (const auto *pvec : {&vecMon, &vecMail, &vecPtz, &vecOut, &vecRec, &vecGrab, &vecPop})
        ASSERT_EQ(1u, pvec->size());
    const uint32_t s = vecMon[0].u32Seq;
    EXPECT_EQ(vecMail[0].u32Seq, s + 1);
    EXPECT_EQ(vecPtz[0].u32Seq, s + 2);
    EXPECT_EQ(vecOut[0].u32Seq, s + 3);
    EXPECT_EQ(vecRec[0].u32Seq, s + 4);
    EXPECT_EQ(vecGrab[0].u32Seq, s + 5);
    EXPECT_EQ(vecPop[0].u32Seq, s + 6) << "the pop-up takes the next number without using it up";
    EXPECT_TRUE(vecPop[0].st.vecIes.empty());

    // The display request carries the alarm's serial as its handle. m_u32Serial still has that
    // value because nothing has been raised or requested since.
    EXPECT_EQ(One<VMP_U32_S>(vecMon[0].st, VMP_IE_HANDLE).u32Value, m_u32Serial);
    EXPECT_TRUE(Same(Res(vecMon[0]), Chl(1)));
    EXPECT_EQ(One<VMP_U32_S>(vecMon[0].st, VMP_IE_ENABLED).u32Value, 1u);
    const auto stMail = One<VMP_EMAIL_ALARM_S>(vecMail[0].st, VMP_IE_EMAIL_ALARM);
    EXPECT_STREQ(stMail.szDevName, "front door");
    EXPECT_STREQ(stMail.szChlLabel, "A<-1");
    EXPECT_EQ(stMail.u16AlarmType, ALARM_TYPE_ALARM_IN);
    EXPECT_EQ(stMail.u32AlarmTime, 1797000000u + m_u32Serial);
    const auto stPtz = One<VMP_PTZ_CMD_S>(vecPtz[0].st, VMP_IE_PTZ_CMD);
    // A preset is sent as command 0x0602, with the preset number from the rule in the first
    // parameter.
    EXPECT_EQ(stPtz.u16Cmd, 0x0602);
    EXPECT_EQ(stPtz.u8Param1, 7);
    // 3 marks outputs opened by an alarm's start; the end below sends 4.
    EXPECT_EQ(One<VMP_ALARM_OUT_ACTION_S>(vecOut[0].st, VMP_IE_ALARM_OUT_ACTION).u8Opener, 3u);
    EXPECT_TRUE(Same(Res(vecOut[0]), AlarmOut(1)));
    EXPECT_EQ(RecKind(vecRec[0]), 2u);
    EXPECT_EQ(RecOn(vecRec[0]), 1u);
    EXPECT_TRUE(Same(Res(vecRec[0]), Chl(3)));
    EXPECT_TRUE(Same(One<VMP_RES_CODE_S>(vecRec[0].st, VMP_IE_SRC_RES_CODE), stIn1));
    const auto stPos = One<VMP_POS_DATA_S>(vecRec[0].st, VMP_IE_POS_DATA);
    // The attachment is taken with its explicit length, not as a terminated string.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(stPos.au8Data), stPos.u32DataLen), "POS 12.50");
    EXPECT_EQ(One<VMP_GRAB_CTRL_S>(vecGrab[0].st, VMP_IE_GRAB_CTRL).u16AlarmType, 2u);

    // Taken before the end is raised, so the lists that follow hold the undo messages without
    // those of the start.
    const auto mark = Marks();
    Raise(ALARM_TYPE_ALARM_IN + 1000, stIn1);
    EXPECT_EQ(0u, DRV_LedGetState(DRV_LED_ALARM));
    EXPECT_FALSE(DRV_BuzzerGetState().bSounding);
    const auto vecRec2 = Msgs("stor", VMP_MSG_RECORD_CTRL, mark.at("stor"));
    const auto vecGrab2 = Msgs("snap", VMP_MSG_PIC_GRAB_CTRL, mark.at("snap"));
    const auto vecOut2 = Msgs("conf", VMP_MSG_MANUALLY_ACTION_OUTPUT, mark.at("conf"));
    const auto vecMon2 = Msgs("mmi", VMP_MSG_LINK_MONITOR, mark.at("mmi"));
    ASSERT_EQ(1u, vecRec2.size());
    ASSERT_EQ(1u, vecGrab2.size());
    ASSERT_EQ(1u, vecOut2.size());
    ASSERT_EQ(1u, vecMon2.size());
    EXPECT_EQ(RecOn(vecRec2[0]), 0u);
    EXPECT_EQ(RecKind(vecRec2[0]), 2u);
    EXPECT_FALSE(vecRec2[0].st.FindIe(VMP_IE_POS_DATA) != nullptr) << "the stop carries no attachment";
    EXPECT_EQ(One<VMP_GRAB_CTRL_S>(vecGrab2[0].st, VMP_IE_GRAB_CTRL).u16Start, 0u);
    EXPECT_EQ(One<VMP_ALARM_OUT_ACTION_S>(vecOut2[0].st, VMP_IE_ALARM_OUT_ACTION).u8Opener, 4u);
    EXPECT_TRUE(Same(Res(vecOut2[0]), AlarmOut(1)));
    EXPECT_EQ(One<VMP_U32_S>(vecMon2[0].st, VMP_IE_ENABLED).u32Value, 0u);
    // The undo order is record, snapshot, outputs, display. Only the order is checked here, not
    // that the numbers follow each other without gaps.
    EXPECT_LT(vecRec2[0].u32Seq, vecGrab2[0].u32Seq);
    EXPECT_LT(vecGrab2[0].u32Seq, vecOut2[0].u32Seq);
    EXPECT_LT(vecOut2[0].u32Seq, vecMon2[0].u32Seq);
    EXPECT_EQ(F("net").Count(), mark.at("net")) << "e-mail, PTZ and pop-up are not undone";
    EXPECT_EQ(F("ptz").Count(), mark.at("ptz"));
    // Counted from the beginning of the test: the one pop-up is that of the start, so the end
    // added none.
    EXPECT_EQ(Msgs("mmi", VMP_MSG_POP_WINDOW).size(), 1u);
    // After the end the stored state must show recording off and no recorded channel.
    const LINK_STATUS_NODE_S stNode = Node(ALARM_TYPE_ALARM_IN, stIn1);
    EXPECT_EQ(stNode.u16StorFlag, 0u);
    EXPECT_EQ(stNode.vecStorChl[0], 0u);
}

/* Record kind and grab kind by alarm type: tamper and the analytics alarms
 * take no picture. */
TEST_F(Linkage, RecordAndGrabKindsFollowTheAlarmType)
{
    // Record and grab kinds are separate numberings: alarm type 2 is recorded as kind 8 but
    // photographed as kind 5.
    struct Row {
        uint16_t u16Type;
        uint16_t u16RecKind;
        uint16_t u16GrabKind; /* 0: no 739 */
    } const astRows[] = {
        {1, 1, 1}, {2, 8, 5}, {3, 2, 0}, {4, 2, 2}, {5, 9, 9}, {6, 13, 0}, {7, 12, 0}, {8, 14, 0}, {207, 16, 0},
    };
    for (const Row &r : astRows) {
        SCOPED_TRACE(r.u16Type);
        // Type 4 is the alarm input type, so its source must be an input; the other rows use
        // camera channel 3.
        const VMP_RES_CODE_S stSrc = r.u16Type == 4 ? AlarmIn(2) : Chl(3);
        Rule stRule(r.u16Type, LINK_ACT_RECORD | LINK_ACT_SNAP);
        // Record and snapshot select different channels, so a mix-up of the two selections would
        // show in the channel check.
        stRule.Rec({3}).Snap({4});
        ASSERT_EQ(0u, stRule.Store(stSrc));
        // The rows share one fixture and the receivers keep their messages, so each row counts
        // from its own mark.
        const auto mark = Marks();
        Raise(r.u16Type, stSrc);
        const auto vecRec = Msgs("stor", VMP_MSG_RECORD_CTRL, mark.at("stor"));
        ASSERT_EQ(1u, vecRec.size());
        EXPECT_EQ(RecKind(vecRec[0]), r.u16RecKind);
        const auto vecGrab = Msgs("snap", VMP_MSG_PIC_GRAB_CTRL, mark.at("snap"));
        ASSERT_EQ(vecGrab.size(), r.u16GrabKind == 0 ? 0u : 1u);
        if (r.u16GrabKind != 0) {
            EXPECT_EQ(One<VMP_GRAB_CTRL_S>(vecGrab[0].st, VMP_IE_GRAB_CTRL).u16AlarmType, r.u16GrabKind);
            EXPECT_TRUE(Same(Res(vecGrab[0]), Chl(4)));
        } else {
            // For a type without a grab kind the snapshot action is dropped with a log line naming
            // the alarm type, which shows that the action was reached.
            EXPECT_TRUE(m_pLog->Has("pstIEGrabCtrl->u16AlarmType=" + std::to_string(r.u16Type) + "."));
        }
        Raise(static_cast<uint16_t>(r.u16Type + 1000), stSrc);
        const auto vecStop = Msgs("stor", VMP_MSG_RECORD_CTRL, mark.at("stor"));
        // The mark dates from before the start, so index 0 is the start and index 1 the stop.
        ASSERT_EQ(2u, vecStop.size());
        EXPECT_EQ(RecKind(vecStop[1]), r.u16RecKind) << "the stop names the same kind";
        EXPECT_EQ(RecOn(vecStop[1]), 0u);
        const auto vecMon = Msgs("mmi", VMP_MSG_LINK_MONITOR, mark.at("mmi"));
        ASSERT_EQ(1u, vecMon.size()) << "the monitor undo runs without a monitor action";
        EXPECT_TRUE(All<VMP_RES_CODE_S>(vecMon[0].st, VMP_IE_RES_CODE).empty());
    }
}

/* Registration: camera channels without a camera are skipped for record,
 * snapshot and PTZ; local channels have no camera to ask about. PTZ
 * actions other than preset, cruise and track are not sent. */
TEST_F(Linkage, UnregisteredChannelsAndUnknownPtzActionsAreSkipped)
{
    const VMP_RES_CODE_S stSrc = Chl(3);
    Rule stRule(ALARM_TYPE_MOTION, LINK_ACT_RECORD | LINK_ACT_SNAP | LINK_ACT_PTZ);
    // Channels 1 and 2 are local, 3 to 5 have cameras, 6 to 8 have none. PTZ is refused for two
    // different reasons: channel 4 has a camera but an unknown action 4, channel 7 has a valid
    // action but no camera.
    stRule.Rec({1, 3, 6}).Snap({2, 8}).Ptz(3, LINK_PTZ_PRESET, 2).Ptz(4, 4, 1).Ptz(5, LINK_PTZ_TRACK, 3)
        .Ptz(7, LINK_PTZ_CRUISE, 1);
    ASSERT_EQ(0u, stRule.Store(stSrc));
    Raise(ALARM_TYPE_MOTION, stSrc);
    std::vector<uint32_t> vecRecChl, vecGrabChl;
    for (const auto &g : Msgs("stor", VMP_MSG_RECORD_CTRL))
        vecRecChl.push_back(Res(g).u8ChlID);
    for (const auto &g : Msgs("snap", VMP_MSG_PIC_GRAB_CTRL))
        vecGrabChl.push_back(Res(g).u8ChlID);
    EXPECT_EQ(vecRecChl, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(vecGrabChl, (std::vector<uint32_t>{2}));
    std::vector<std::pair<uint32_t, uint16_t>> vecPtz;
    for (const auto &g : Msgs("ptz", VMP_MSG_PTZ_COMMAND))
        vecPtz.emplace_back(Res(g).u8ChlID, One<VMP_PTZ_CMD_S>(g.st, VMP_IE_PTZ_CMD).u16Cmd);
    EXPECT_EQ(vecPtz, (std::vector<std::pair<uint32_t, uint16_t>>{{3, 0x0602}, {5, 0x0F01}}));
    const LINK_STATUS_NODE_S stNode = Node(ALARM_TYPE_MOTION, stSrc);
    // 0x5 is bits 0 and 2, channels 1 and 3; channel 6 from the rule is missing because its
    // recording was never started.
    EXPECT_EQ(stNode.vecStorChl[0], 0x5u) << "only the channels whose start went out";
    // Bits 1 and 7 are channels 2 and 8: channel 8 stays in the set although no snapshot request
    // went out for it.
    EXPECT_EQ(stNode.vecGrabChl[0], (1u << 1) | (1u << 7)) << "the snapshot set keeps the whole rule";
    EXPECT_EQ(stNode.u16StorFlag, 1u);
}

/* Alarm outputs: a camera whose channel is not registered loses its
 * outputs, the local ones still switch; the end closes exactly what the
 * start opened, with trigger kind 4. */
TEST_F(Linkage, OutputsOfAnUnregisteredCameraAreDropped)
{
    const VMP_RES_CODE_S stSrc = Chl(4);
    Rule stRule(ALARM_TYPE_VIDEO_LOSS, LINK_ACT_ALARM_OUT);
    // Selects local output 2, output 1 of mapping 1 (channel 3, which has a camera) and outputs 1
    // and 2 of mapping 5 (channel 7, which has none). Two of the four selected outputs remain.
    stRule.Out(0x02).IpcOutBits(1, 0x01).IpcOutBits(5, 0x03);
    ASSERT_EQ(0u, stRule.Store(stSrc));
    Raise(ALARM_TYPE_VIDEO_LOSS, stSrc);
    auto vecOut = Msgs("conf", VMP_MSG_MANUALLY_ACTION_OUTPUT);
    // A single message switches all outputs of the alarm; it repeats the resource code, local
    // outputs before camera outputs.
    ASSERT_EQ(1u, vecOut.size());
    auto vecCodes = All<VMP_RES_CODE_S>(vecOut[0].st, VMP_IE_RES_CODE);
    ASSERT_EQ(2u, vecCodes.size());
    EXPECT_TRUE(Same(vecCodes[0], AlarmOut(2)));
    EXPECT_TRUE(Same(vecCodes[1], IpcOut(1, 1)));
    EXPECT_EQ(One<VMP_ALARM_OUT_ACTION_S>(vecOut[0].st, VMP_IE_ALARM_OUT_ACTION).u8State, 1u);
    EXPECT_EQ(One<VMP_ALARM_OUT_ACTION_S>(vecOut[0].st, VMP_IE_ALARM_OUT_ACTION).u8Opener, 3u);
    EXPECT_TRUE(m_pLog->Has("[err:]Channel is not online."));

    Raise(ALARM_TYPE_VIDEO_LOSS + 1000, stSrc);
    vecOut = Msgs("conf", VMP_MSG_MANUALLY_ACTION_OUTPUT);
    // The list again starts at the beginning of the test: index 0 is the opening, index 1 the
    // closing.
    ASSERT_EQ(2u, vecOut.size());
    EXPECT_EQ(One<VMP_ALARM_OUT_ACTION_S>(vecOut[1].st, VMP_IE_ALARM_OUT_ACTION).u8Opener, 4u);
    const auto vecEnd = All<VMP_RES_CODE_S>(vecOut[1].st, VMP_IE_RES_CODE);
    ASSERT_EQ(vecEnd.size(), 2u);
    EXPECT_TRUE(Same(vecEnd[0], AlarmOut(2)) && Same(vecEnd[1], IpcOut(1, 1)));
}

/* System alarms read the device's rule; the buzzer of a disk alarm, which
 * never ends, stops after 600 ticks even with no limit configured. */
TEST_F(Linkage, DiskAlarmUsesTheDeviceRuleAndItsBuzzerStopsAfterTenMinutes)
{
    const VMP_RES_CODE_S stDisk = {CORE_DEV_TYPE_LOCAL, 0, 0, 1, CORE_RES_DISK, 0, 0, 1};
    // A decoy filed under the disk itself, with another action than the device rule: a pop-up
    // would reveal that the wrong rule was read.
    Rule stOwn(ALARM_TYPE_DISK_ERR, LINK_ACT_POPUP);
    ASSERT_EQ(0u, stOwn.Store(stDisk));
    Rule stDev(ALARM_TYPE_DISK_ERR, LINK_ACT_BUZZER);
    ASSERT_EQ(0u, stDev.Store(LINK_DEV_RES_CODE));
    Raise(ALARM_TYPE_DISK_ERR, stDisk);
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);
    EXPECT_TRUE(Msgs("mmi", VMP_MSG_POP_WINDOW).empty()) << "the disk's own rule is not read";
    EXPECT_EQ(1u, BuzzerStatus());
    // SetUp configured no limit, so the stop between tick 599 and tick 600 can come only from the
    // fixed limit for disk alarms.
    Tick(599);
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);
    Tick(1);
    EXPECT_FALSE(DRV_BuzzerGetState().bSounding);
    EXPECT_EQ(0u, BuzzerStatus());
}

/* Buzzer holders on the virtual clock. */
TEST_F(Linkage, BuzzerHoldersAndDurations)
{
    const VMP_RES_CODE_S stA = Chl(3), stB = Chl(4);
    for (const VMP_RES_CODE_S &c : {stA, stB}) {
        // Each Rule ends with its pass of the loop, so the alarms below run on what was stored,
        // not on this object.
        Rule stRule(ALARM_TYPE_MOTION, LINK_ACT_BUZZER);
        ASSERT_EQ(0u, stRule.Store(c));
    }
    Rule stIllegal(ALARM_TYPE_ILLEGAL_ACCESS, LINK_ACT_BUZZER);
    ASSERT_EQ(0u, stIllegal.Store(LINK_DEV_RES_CODE));

    /* 10 s: the tenth tick stops it while the alarm still runs. */
    SetDuration(10);
    Raise(ALARM_TYPE_MOTION, stA);
    // The driver is told to sound without end; the 10-second limit is kept by the linkage's own
    // ticks.
    EXPECT_EQ(DRV_BuzzerGetState().u32Count, DRV_BUZZER_FOREVER);
    Tick(9);
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);
    Tick(1);
    EXPECT_FALSE(DRV_BuzzerGetState().bSounding);
    Raise(ALARM_TYPE_MOTION + 1000, stA);

    /* 0: until the end, however long; two holders: the last end stops it. */
    SetDuration(0);
    Raise(ALARM_TYPE_MOTION, stA);
    Raise(ALARM_TYPE_MOTION, stB);
    // Deliberately beyond the 600 ticks of a disk alarm: that limit must not apply to motion.
    Tick(700);
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);
    Raise(ALARM_TYPE_MOTION + 1000, stA);
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);
    EXPECT_EQ(1u, BuzzerStatus());
    Raise(ALARM_TYPE_MOTION + 1000, stB);
    EXPECT_FALSE(DRV_BuzzerGetState().bSounding);

    /* Illegal access: three beeps from silence, nothing held; no change
     * while the buzzer sounds for another alarm. */
    const uint32_t u32Starts = DRV_BuzzerGetState().u32Starts;
    Raise(ALARM_TYPE_ILLEGAL_ACCESS, LINK_DEV_RES_CODE);
    EXPECT_EQ(DRV_BuzzerGetState().u32Count, 3u);
    EXPECT_EQ(DRV_BuzzerGetState().u32Starts, u32Starts + 1);
    EXPECT_EQ(0u, BuzzerStatus());
    Raise(ALARM_TYPE_MOTION, stA);
    Raise(ALARM_TYPE_ILLEGAL_ACCESS, LINK_DEV_RES_CODE);
    EXPECT_EQ(DRV_BuzzerGetState().u32Count, DRV_BUZZER_FOREVER);
    EXPECT_EQ(DRV_BuzzerGetState().u32Starts, u32Starts + 2);

    /* An end with no holder left still stops the buzzer again. */
    Raise(ALARM_TYPE_MOTION + 1000, stA);
    // Empties the driver trace, so the count below covers just the repeated end.
    DRV_TraceClear();
    Raise(ALARM_TYPE_MOTION + 1000, stA);
    size_t ulStops = 0;
    for (const auto &t : DRV_TraceGet())
        ulStops += t.strFunc == "DRV_PerpCtl" && t.u32Cmd == DRV_PERP_SET_BUZZER ? 1 : 0;
    EXPECT_EQ(ulStops, 1u);
}

/* A driver that refuses the stop: the tick keeps trying every second. */
TEST_F(Linkage, BuzzerStopRefusedIsRetriedByTheTick)
{
    Rule stRule(ALARM_TYPE_MOTION, LINK_ACT_BUZZER);
    ASSERT_EQ(0u, stRule.Store(Chl(3)));
    Raise(ALARM_TYPE_MOTION, Chl(3));
    // While this fault is set the driver refuses to change the buzzer, so the end of the alarm
    // cannot silence it.
    DRV_FaultSet("DRV_PerpCtl", DRV_PERP_SET_BUZZER, 100);
    Raise(ALARM_TYPE_MOTION + 1000, Chl(3));
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);
    // Tick waits for the tick counter to change, so these three seconds also show that the timer
    // keeps running after the alarm has ended.
    Tick(3);
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);
    DRV_FaultClearAll();
    Tick(1);
    EXPECT_FALSE(DRV_BuzzerGetState().bSounding);
    Raise(ALARM_TYPE_MOTION, Chl(3));
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding) << "a new start after the retry works";
    Tick(1);
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding) << "one tick only: no stray stop";
}

/* 638: starting is refused with 113 yet logged; stopping silences the
 * buzzer and drops every holder; a user without a login is refused. */
TEST_F(Linkage, BuzzerOperationFromAClient)
{
    // Gateway and client are needed to obtain a real login. The buzzer requests themselves go
    // through Inner and merely carry that login's id.
    StartGateway();
    ASSERT_TRUE(m_stClient.Connect(m_u16Port));
    const uint32_t u32Login = TestAdminLogin(&m_stClient, kWaitMs);
    ASSERT_NE(0u, u32Login);
    Rule stRule(ALARM_TYPE_MOTION, LINK_ACT_BUZZER);
    ASSERT_EQ(0u, stRule.Store(Chl(3)));
    Raise(ALARM_TYPE_MOTION, Chl(3));
    auto fnOp = [&](uint32_t u32Login2, uint32_t u32Op) {
        return Inner(VmpRequest(VMP_MSG_BUZZER_OPERATE, ++m_u32Serial)
                         .UserLog(u32Login2, "admin", "127.0.0.1")
                         .Ie(VMP_IE_ENABLED, VMP_U32_S{u32Op})
                         .Bytes());
    };
    VmpFrame st = fnOp(u32Login, 1);
    EXPECT_EQ(st.stHead.u8Type, BP_MSG_TYPE_RSP_FAIL);
    EXPECT_EQ(st.stHead.u16Status, 113u);
    std::vector<CORE_OPT_LOG_S> vecLog(16);
    uint32_t u32Num = 0;
    ASSERT_EQ(0u, BP_LOG_SpecLogRead(3 | (578u << 16), 0, UINT32_MAX, vecLog.data(), 16, &u32Num));
    // Read before the next two requests, so the single entry can come only from the refused start.
    ASSERT_EQ(1u, u32Num);
    EXPECT_STREQ(vecLog[0].szUserName, "admin");
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);

    // An id that differs from the one just issued. The buzzer must go on sounding, so the refusal
    // has to come before the stop takes effect.
    st = fnOp(u32Login + 77, 0);
    EXPECT_EQ(st.stHead.u8Type, BP_MSG_TYPE_RSP_FAIL);
    EXPECT_EQ(st.stHead.u16Status, 50800u) << "no such login";
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);

    st = fnOp(u32Login, 0);
    EXPECT_EQ(st.stHead.u8Type, BP_MSG_TYPE_RSP_OK);
    EXPECT_FALSE(DRV_BuzzerGetState().bSounding);
    // The motion alarm has not ended, yet nothing holds the buzzer any more.
    EXPECT_EQ(0u, BuzzerStatus());
}

/* A rule changed while its alarm runs: recording follows at once, in
 * ascending channel order; a first rule starts recording; outputs and the
 * display follow too; nothing moves without a running alarm. */
TEST_F(Linkage, RuleChangeDuringAnAlarm)
{
    const VMP_RES_CODE_S stSrc = Chl(3);
    {
        Rule stRule(ALARM_TYPE_MOTION, LINK_ACT_RECORD | LINK_ACT_MONITOR);
        stRule.Rec({2}).Mon({1, 2});
        ASSERT_EQ(0u, stRule.Store(stSrc));
    }
    Raise(ALARM_TYPE_MOTION, stSrc);
    // A rule change looks at the list of running alarms, which Raise does not fill. The alarm
    // therefore has to be entered here as well.
    SetActive({{ALARM_TYPE_MOTION, stSrc}});
    auto mark = Marks();
    {
        Rule stRule(ALARM_TYPE_MOTION, LINK_ACT_RECORD | LINK_ACT_MONITOR);
        // Recording moves from {2} to {3} and the display from {1, 2} to {2, 4}. Only differences
        // may be sent: 2 stops and 3 starts recording, 1 goes off and 4 comes on, while display
        // channel 2 is not mentioned.
        stRule.Rec({3}).Mon({2, 4});
        ASSERT_EQ(0u, stRule.Store(stSrc));
    }
    Settle();
    auto vecRec = Msgs("stor", VMP_MSG_RECORD_CTRL, mark.at("stor"));
    ASSERT_EQ(2u, vecRec.size());
    EXPECT_EQ(Res(vecRec[0]).u8ChlID, 2u);
    EXPECT_EQ(RecOn(vecRec[0]), 0u);
    EXPECT_EQ(Res(vecRec[1]).u8ChlID, 3u);
    EXPECT_EQ(RecOn(vecRec[1]), 1u);
    EXPECT_EQ(RecKind(vecRec[1]), 1u);
    EXPECT_EQ(Node(ALARM_TYPE_MOTION, stSrc).vecStorChl[0], 1u << 2) << "record set {3}";
    const auto vecMon = Msgs("mmi", VMP_MSG_LINK_MONITOR, mark.at("mmi"));
    ASSERT_EQ(1u, vecMon.size());
    const auto vecChl = All<VMP_RES_CODE_S>(vecMon[0].st, VMP_IE_RES_CODE);
    // Channels and flags are two lists that belong together by position: the first flag goes with
    // the first channel.
    const auto vecFlag = All<VMP_U32_S>(vecMon[0].st, VMP_IE_ENABLED);
    ASSERT_EQ(2u, vecChl.size());
    ASSERT_EQ(2u, vecFlag.size());
    EXPECT_EQ(vecChl[0].u8ChlID, 1u);
    EXPECT_EQ(vecFlag[0].u32Value, 0u);
    EXPECT_EQ(vecChl[1].u8ChlID, 4u);
    EXPECT_EQ(vecFlag[1].u32Value, 1u);

    /* Outputs: output 2 added opens it alone; removed closes it. */
    for (uint8_t u8Out : {0x02, 0x00}) {
        mark = Marks();
        Rule stRule(ALARM_TYPE_MOTION, LINK_ACT_RECORD | LINK_ACT_MONITOR);
        // A stored rule replaces the previous one completely, so recording and display are
        // repeated unchanged; otherwise they would move too. The output is expected to follow
        // although LINK_ACT_ALARM_OUT is not among the action bits.
        stRule.Rec({3}).Mon({2, 4}).Out(u8Out);
        ASSERT_EQ(0u, stRule.Store(stSrc));
        Settle();
        const auto vecOut = Msgs("conf", VMP_MSG_MANUALLY_ACTION_OUTPUT, mark.at("conf"));
        ASSERT_EQ(1u, vecOut.size());
        const auto vecCodes = All<VMP_RES_CODE_S>(vecOut[0].st, VMP_IE_RES_CODE);
        ASSERT_EQ(1u, vecCodes.size());
        EXPECT_TRUE(Same(vecCodes[0], AlarmOut(2)));
        EXPECT_EQ(One<VMP_ALARM_OUT_ACTION_S>(vecOut[0].st, VMP_IE_ALARM_OUT_ACTION).u8Opener, u8Out ? 3u : 4u);
        EXPECT_EQ(F("stor").Count(), mark.at("stor")) << "unchanged selections send nothing";
    }

    /* The end stops what runs now: channel 3 only. */
    mark = Marks();
    // Raise leaves the list alone, so the alarm is removed from it by hand.
    SetActive({});
    Raise(ALARM_TYPE_MOTION + 1000, stSrc);
    vecRec = Msgs("stor", VMP_MSG_RECORD_CTRL, mark.at("stor"));
    ASSERT_EQ(1u, vecRec.size());
    EXPECT_EQ(Res(vecRec[0]).u8ChlID, 3u);

    /* No running alarm: only the store changes. */
    mark = Marks();
    {
        Rule stRule(ALARM_TYPE_MOTION, LINK_ACT_RECORD);
        stRule.Rec({5});
        ASSERT_EQ(0u, stRule.Store(stSrc));
    }
    Settle();
    // Compares the counts of all action receivers, so a message of any kind to any of them would
    // fail here.
    EXPECT_EQ(Marks(), mark);

    /* A first rule for a running alarm (no rule stored before) starts
     * recording on every selected channel. */
    const VMP_RES_CODE_S stIn2 = AlarmIn(2);
    // This alarm exists in the list alone; no start was published for it, so the recording below
    // comes from the rule change itself.
    SetActive({{ALARM_TYPE_ALARM_IN, stIn2}});
    {
        Rule stRule(ALARM_TYPE_ALARM_IN, LINK_ACT_RECORD);
        stRule.Rec({2, 5});
        ASSERT_EQ(0u, stRule.Store(stIn2));
    }
    Settle();
    // The earlier mark is still valid, since the check above found that nothing had been sent
    // since.
    vecRec = Msgs("stor", VMP_MSG_RECORD_CTRL, mark.at("stor"));
    ASSERT_EQ(2u, vecRec.size());
    EXPECT_EQ(Res(vecRec[0]).u8ChlID, 2u);
    EXPECT_EQ(Res(vecRec[1]).u8ChlID, 5u);
    EXPECT_EQ(RecOn(vecRec[1]), 1u);
    EXPECT_EQ(RecKind(vecRec[1]), 2u);

    /* Two changes in quick succession apply one step each. */
    mark = Marks();
    // No Settle between the two stores. Starting from {2, 5}, the change to {3} gives stop 2,
    // start 3, stop 5 in channel order, and the change to {4} gives stop 3, start 4. Merging both
    // changes would lose the start and stop of channel 3.
    for (uint32_t n : {3u, 4u}) {
        Rule stRule(ALARM_TYPE_ALARM_IN, LINK_ACT_RECORD);
        stRule.Rec({n});
        ASSERT_EQ(0u, stRule.Store(stIn2));
    }
    Settle();
    std::vector<std::pair<uint32_t, uint16_t>> vecSteps;
    for (const auto &g : Msgs("stor", VMP_MSG_RECORD_CTRL, mark.at("stor")))
        vecSteps.emplace_back(Res(g).u8ChlID, RecOn(g));
    EXPECT_EQ(vecSteps, (std::vector<std::pair<uint32_t, uint16_t>>{{2, 0}, {3, 1}, {5, 0}, {3, 0}, {4, 1}}));
    EXPECT_EQ(Node(ALARM_TYPE_ALARM_IN, stIn2).vecStorChl[0], 1u << 3);

    /* The device's rule of a system alarm never reaches a running alarm. */
    mark = Marks();
    // The running alarm has the network interface as its source, while the rule below is filed
    // under the device.
    SetActive({{ALARM_TYPE_NET_DOWN, {CORE_DEV_TYPE_LOCAL, 0, 0, 0, CORE_RES_NIC, 0, 0, 1}}});
    {
        Rule stRule(ALARM_TYPE_NET_DOWN, LINK_ACT_RECORD);
        stRule.Rec({2});
        ASSERT_EQ(0u, stRule.Store(LINK_DEV_RES_CODE));
    }
    Settle();
    EXPECT_EQ(Marks(), mark);
}

/* The guard agent hears of every start and end; a snapshot rule sends its
 * channels, one with an empty snapshot set the plain notice. */
TEST_F(Linkage, GuardAgentNotices)
{
    // Set for this test alone; BP_Ability_ResetAll in TearDown takes it back.
    // NoRuleMovesOnlyTheLed, which does not set it, expects "ga" to stay silent.
    ASSERT_EQ(0u, BP_Ability_Set(3));
    struct Row {
        const char *pszWhat;
        uint16_t u16Act;
        std::initializer_list<uint32_t> lstSnap;
        // Number of channels expected in the start notice. In the last row it is 0 despite the
        // selected channel, because the snapshot bit is missing.
        size_t ulChannels;
    } const astRows[] = {
        {"snapshot rule", LINK_ACT_SNAP, {3, 5}, 2},
        {"snapshot rule without channels", LINK_ACT_SNAP, {}, 0},
        {"no snapshot bit", LINK_ACT_RECORD, {3}, 0},
    };
    uint8_t u8In = 0;
    for (const Row &r : astRows) {
        SCOPED_TRACE(r.pszWhat);
        // Each row uses the next alarm input, 1 to 3, so no row meets the rule or state of an
        // earlier one.
        const VMP_RES_CODE_S stSrc = AlarmIn(++u8In);
        Rule stRule(ALARM_TYPE_ALARM_IN, r.u16Act);
        stRule.Snap(r.lstSnap);
        ASSERT_EQ(0u, stRule.Store(stSrc));
        const auto mark = Marks();
        Raise(ALARM_TYPE_ALARM_IN, stSrc);
        Raise(ALARM_TYPE_ALARM_IN + 1000, stSrc);
        const auto vecGa = Msgs("ga", VMP_MSG_NOTIFY_GA_GRAB_PIC_INNER, mark.at("ga"));
        ASSERT_EQ(2u, vecGa.size());
        EXPECT_TRUE(Same(Res(vecGa[0]), stSrc));
        EXPECT_EQ(One<VMP_ALARM_TYPE_TIME_S>(vecGa[0].st, VMP_IE_ALARM_TYPE_TIME).u16AlarmType, ALARM_TYPE_ALARM_IN);
        // The end was raised after the start and took the next serial, so the start's time is one
        // less than the current value gives.
        EXPECT_EQ(One<VMP_ALARM_TYPE_TIME_S>(vecGa[0].st, VMP_IE_ALARM_TYPE_TIME).u32Time,
                  1797000000u + m_u32Serial - 1);
        const auto vecChl = All<VMP_RES_CODE_S>(vecGa[0].st, VMP_IE_EXTRA_RES_CODE);
        EXPECT_EQ(vecChl.size(), r.ulChannels);
        if (r.ulChannels == 2) {
            EXPECT_TRUE(vecChl[0].u8ChlID == 3 && vecChl[1].u8ChlID == 5);
        }
        EXPECT_EQ(One<VMP_ALARM_TYPE_TIME_S>(vecGa[1].st, VMP_IE_ALARM_TYPE_TIME).u16AlarmType,
                  ALARM_TYPE_ALARM_IN + 1000);
        EXPECT_TRUE(All<VMP_RES_CODE_S>(vecGa[1].st, VMP_IE_EXTRA_RES_CODE).empty());
    }
    /* No rule at all: the plain notice still goes. */
    const auto mark = Marks();
    Raise(ALARM_TYPE_MOTION, Chl(7));
    EXPECT_EQ(Msgs("ga", VMP_MSG_NOTIFY_GA_GRAB_PIC_INNER, mark.at("ga")).size(), 1u);
}

/* Channels deleted and cameras re-added while linkages run. */
TEST_F(Linkage, ChannelDeletedAndCameraReadded)
{
    const VMP_RES_CODE_S stSrc = Chl(3);
    Rule stRule(ALARM_TYPE_MOTION, LINK_ACT_RECORD | LINK_ACT_MONITOR);
    // Recording and display use different channels, so the deletion of channel 4 concerns the
    // display and the re-adding of channel 5 the recording.
    stRule.Rec({5}).Mon({3, 4});
    ASSERT_EQ(0u, stRule.Store(stSrc));
    Raise(ALARM_TYPE_MOTION, stSrc);
    auto mark = Marks();
    const VMP_RES_CODE_S stDel = Chl(4);
    // Publishes the deletion of a channel; the event data is the bare resource code. Channel 4 is
    // a target of the linkage here, not the source of the alarm.
    ASSERT_EQ(0u, m_pAlarm->RaiseEvent(1, 0x100, &stDel, sizeof(stDel)));
    Settle();
    const auto vecMon = Msgs("mmi", VMP_MSG_LINK_MONITOR, mark.at("mmi"));
    ASSERT_EQ(1u, vecMon.size());
    const auto vecChl = All<VMP_RES_CODE_S>(vecMon[0].st, VMP_IE_RES_CODE);
    // Channel 3 is displayed by the same rule and must not be switched off along with channel 4.
    ASSERT_EQ(1u, vecChl.size());
    EXPECT_TRUE(Same(vecChl[0], stDel));
    EXPECT_EQ(One<VMP_U32_S>(vecMon[0].st, VMP_IE_ENABLED).u32Value, 0u);

    mark = Marks();
    // Channel 5 is being recorded for the running alarm. Adding its camera again must send the
    // record start once more, with the same kind.
    VMP_ADD_CHL_S stAdd{Chl(5), 1, {}};
    VmpFrame st = Inner(VmpRequest(VMP_MSG_IPC_ADD_INNER, ++m_u32Serial)
                            .Ie(VMP_IE_ADD_CHL, stAdd)
                            .Ie(VMP_IE_SERVER_ADDR, VMP_SERVER_ADDR_S{})
                            .Ie(VMP_IE_LOGIN_ACCOUNT, VMP_LOGIN_ACCOUNT_S{})
                            .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{})
                            .Bytes());
    EXPECT_EQ(st.stHead.u8Type, BP_MSG_TYPE_RSP_OK);
    Settle();
    const auto vecRec = Msgs("stor", VMP_MSG_RECORD_CTRL, mark.at("stor"));
    ASSERT_EQ(1u, vecRec.size());
    EXPECT_TRUE(Same(Res(vecRec[0]), Chl(5)));
    EXPECT_EQ(RecOn(vecRec[0]), 1u);
    EXPECT_EQ(RecKind(vecRec[0]), 1u);

    /* After the end nothing restarts. */
    Raise(ALARM_TYPE_MOTION + 1000, stSrc);
    // Taken after the end, so its record stop is not counted and any further message to "stor"
    // would fail the check.
    mark = Marks();
    st = Inner(VmpRequest(VMP_MSG_IPC_ADD_INNER, ++m_u32Serial)
                   .Ie(VMP_IE_ADD_CHL, stAdd)
                   .Ie(VMP_IE_SERVER_ADDR, VMP_SERVER_ADDR_S{})
                   .Ie(VMP_IE_LOGIN_ACCOUNT, VMP_LOGIN_ACCOUNT_S{})
                   .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{})
                   .Bytes());
    EXPECT_EQ(st.stHead.u8Type, BP_MSG_TYPE_RSP_OK);
    Settle();
    EXPECT_EQ(F("stor").Count(), mark.at("stor"));
}

/* Without a rule, or with no action bits, only the LED moves. */
TEST_F(Linkage, NoRuleMovesOnlyTheLed)
{
    const VMP_RES_CODE_S stIn = AlarmIn(3);
    // A rule that selects a channel but has no action bits; input 4 below has no rule at all. Both
    // must behave the same.
    Rule stRule(ALARM_TYPE_ALARM_IN, 0);
    stRule.Rec({3});
    ASSERT_EQ(0u, stRule.Store(stIn));
    for (const VMP_RES_CODE_S &c : {stIn, AlarmIn(4)}) {
        Raise(ALARM_TYPE_ALARM_IN, c);
        EXPECT_EQ(1u, DRV_LedGetState(DRV_LED_ALARM));
    }
    // One hold on the LED per running alarm, so the LED goes out with the second end, not the
    // first.
    EXPECT_EQ(2u, LED_AlarmLightCount());
    Raise(ALARM_TYPE_ALARM_IN + 1000, stIn);
    EXPECT_EQ(1u, DRV_LedGetState(DRV_LED_ALARM)) << "the other input still holds it";
    Raise(ALARM_TYPE_ALARM_IN + 1000, AlarmIn(4));
    EXPECT_EQ(0u, DRV_LedGetState(DRV_LED_ALARM));
    // "mmi" is left out because the end of an alarm sends it a display request even when the rule
    // has no monitor action.
    for (auto &[psz, p] : m_mapFake)
        if (std::string(psz) != "mmi") {
            EXPECT_EQ(0u, p->Count()) << psz;
        }
}

} // namespace
