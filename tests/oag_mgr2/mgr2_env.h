/*
 * The camera manager with test modules around it ("alarm", "smart", "rm",
 * "conf", "spnp", "net", "ptz", "mt", "media") on a root with 4 analog and
 * 16 digital channels and the virtual platform clock: camera records put
 * straight into the device list, requests sent to "oag_mgr" as a test
 * "plan" module would, and the IEs of what the test modules received.
 */
#ifndef NVR_TESTS_OAG_MGR2_MGR2_ENV_H
#define NVR_TESTS_OAG_MGR2_MGR2_ENV_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_modules.h"
#include "src/oag/oag_dev.h"
#include "tests/oag/oag_test_env.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_mgr_alarm.h"
#include "src/rm/rm_cfg.h"
#include "src/sip/sgc_camera.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/support/fake_module.h"
#include "tests/support/log_trap.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

uint32_t CORE_RegCfgRecords();

namespace mgr2test {

struct MsgFree {
    void operator()(BP_MSG_HEAD_S *p) const { BP_FreeMsgData(p); }
};
using MsgPtr = std::unique_ptr<BP_MSG_HEAD_S, MsgFree>;

/* The body of the first IE of that type in a received message (header and
 * body bytes), or empty. */
inline std::vector<uint8_t> IeOf(const std::vector<uint8_t> &vecMsg, uint16_t u16Type, size_t n = 0)
{
    size_t ulPos = BP_MSG_HEAD_LEN;
    while (ulPos + 4 <= vecMsg.size()) {
        uint16_t u16T = 0;
        uint16_t u16L = 0;
        memcpy(&u16T, &vecMsg[ulPos], 2);
        memcpy(&u16L, &vecMsg[ulPos + 2], 2);
        if (ulPos + 4 + u16L > vecMsg.size())
            break;
        if (u16T == u16Type && n-- == 0)
            return {vecMsg.begin() + static_cast<long>(ulPos + 4), vecMsg.begin() + static_cast<long>(ulPos + 4 + u16L)};
        ulPos += 4 + u16L;
    }
    return {};
}

template <class T>
T IeAs(const std::vector<uint8_t> &vecMsg, uint16_t u16Type, size_t n = 0)
{
    T st{};
    std::vector<uint8_t> vec = IeOf(vecMsg, u16Type, n);
    EXPECT_GE(vec.size(), sizeof(T)) << "IE " << u16Type;
    memcpy(&st, vec.data(), std::min(vec.size(), sizeof(T)));
    return st;
}

class MgrEnv : public ::testing::Test {
protected:
    MgrEnv() : m_root({"analog_channels = 4", "digital_channels = 16"}) {}
    void SetUp() override
    {
        BP_ModResetAll();
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        BP_LOG_SetLevel(BP_LOG_DETAIL);
        ASSERT_EQ(CORE_RegCfgRecords(), 0u);
        static const CFG_DESC_S s_stSip = {.u32CfgId = CFG_SIP_CMD, .u32Size = 56, .u32KeyOffset = 0,
                                           .u32KeyLen = 0, .pDefault = nullptr, .pszName = "sip",
                                           .pstCodec = nullptr, .u32Flags = 0};
        (void)Cfg_RegDesc(&s_stSip);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
        for (const char *psz : {"alarm", "smart", "rm", "conf", "spnp", "net", "ptz", "mt", "media"})
            m_vecMods.emplace_back(std::make_unique<FakeModule>(psz, FakeModule::Mode::Answer));
        m_upPlan = std::make_unique<FakeModule>("plan", FakeModule::Mode::Answer);
        m_pstMgr = Module_OagMgr_Create("oag_mgr");
        ASSERT_NE(m_pstMgr, nullptr);
        ASSERT_EQ(Module_Reg(m_pstMgr), 0u);
        ASSERT_EQ(Module_Start(m_pstMgr), 0u);
    }
    void TearDown() override
    {
        /* the cameras go while the modules still run: a record held by a
         * request still queued is given back, not dropped with the queue */
        EXPECT_TRUE(oagtest::RetireDevs());
        BP_ModResetAll();
        /* the module object goes: its plan list first */
        OAG_Alarm_ClearGuardPlan();
        BP_MEM_FreeEx(&m_pstMgr, __FILE__, __LINE__);
        m_vecMods.clear();
        m_upPlan.reset();
        Cfg_DeInit();
        SYS_ClockSetMode(SYS_CLOCK_REAL);
        BP_LOG_SetLevel(BP_LOG_NOTICE);
        EXPECT_TRUE(m_log.Severe().empty());
    }

    FakeModule &Mod(const char *pszName)
    {
        for (auto &up : m_vecMods) {
            char sz[32] = {};
            (void)BP_ModGetName(up->Handle(), sz, sizeof(sz));
            if (strcmp(sz, pszName) == 0)
                return *up;
        }
        return *m_upPlan;
    }

    /* A camera record on an IP channel (mapping index), in a state. */
    OAG_DEV_LIST_S *AddCamera(uint8_t u8Mapping, uint8_t u8Protocol, uint8_t u8State, const char *pszAddr = "127.0.0.1")
    {
        CFG_IPC_INFO_S stInfo = {};
        stInfo.stResCode = {17, 0, u8Mapping, 0, 1, 0, 0, static_cast<uint8_t>(u8Mapping + 4)};
        stInfo.u8Protocol = u8Protocol;
        stInfo.u8IpcIdx = 1;
        stInfo.u16Port = VmpClosedPort();
        (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, &stInfo.stAddr);
        snprintf(stInfo.szUserName, sizeof(stInfo.szUserName), "admin");
        OAG_DEV_LIST_S *pstDev = OAG_Dev_NewFromCfg(&stInfo);
        EXPECT_NE(pstDev, nullptr);
        if (pstDev == nullptr)
            return nullptr;
        pstDev->u8Status = u8State;
        EXPECT_EQ(OAG_Dev_AddDev(pstDev), 0u);
        return pstDev;
    }

    /* Sends an encoded request object to "oag_mgr" from the test "plan"
     * and waits for the answer (nullptr when none came). */
    MsgPtr Ask(uint16_t u16Cmd, VMP_MSG_OBJ_S *pstObj, bool bAnswer = true)
    {
        uint32_t u32MgrId = 0;
        EXPECT_EQ(BP_GetModuleID(m_upPlan->Handle(), "oag_mgr", &u32MgrId), 0u);
        VMP_SetReqMsgHead(u16Cmd, ++m_u32Seq, m_upPlan->Id(), u32MgrId, m_upPlan->Handle(), pstObj);
        MsgPtr pRsp;
        if (bAnswer) {
            BP_MSG_HEAD_S *pstRsp = nullptr;
            EXPECT_EQ(BP_SendSyncMsg(m_upPlan->Handle(), u32MgrId, pstObj->pstReqMsg, 30, &pstRsp), 0u);
            pRsp.reset(pstRsp);
        } else {
            EXPECT_EQ(BP_SendAsyncMsg(m_upPlan->Handle(), u32MgrId, pstObj->pstReqMsg), 0u);
        }
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        return pRsp;
    }

    /* Waits (real time, bounded) until the manager's queue of work is empty. */
    void Settle() { EXPECT_TRUE(WaitUntil([&] { return BP_ModQueueDepth(m_pstMgr->hModHandle) == 0; })); }

    TestRoot m_root;
    LogTrap m_log;
    std::vector<std::unique_ptr<FakeModule>> m_vecMods;
    std::unique_ptr<FakeModule> m_upPlan;
    CORE_MOD_S *m_pstMgr = nullptr;
    uint32_t m_u32Seq = 100;
};

} // namespace mgr2test

#endif
