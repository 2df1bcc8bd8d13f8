/*
 * Module "conf" in-process behind the real gateway and user module, on a
 * temporary root with the virtual clock; its camera-side and other peers
 * ("oag_ctrl", "stor", "media", "net", "anr") are fake modules. Requests go
 * through the gateway with the test client, logged in as the
 * administrator.
 */
#ifndef NVR_TESTS_CONF_CONF_ENV_H
#define NVR_TESTS_CONF_CONF_ENV_H

#include <future>

#include "platform/drv/drv_area.h"
#include "platform/drv/drv_vcap.h"
#include "platform/sys/sys_board.h"
#include "src/conf/conf_main.h"
#include "src/conf/conf_time.h"
#include "src/conf/conf_vp.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/mt/mt.h"
#include "src/net/net_bw.h"
#include "src/net/net_cfg.h"
#include "src/plan/plan.h"
#include "src/rm/rm_cfg.h"
#include "src/snap/snap.h"
#include "src/stor/stor_cfg.h"
#include "tests/frame/test_adapter_env.h"

/* Limit in milliseconds for one call through the gateway, in real time and not on the virtual
   clock. */
constexpr uint32_t kConfMs = 5000;

class ConfEnv : public AdapterEnv {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        ASSERT_EQ(0u, Cfg_RegDesc(CORE_LinkageCfgDesc()));
        /* Each function returns its table and writes the number of entries to u32Num, so the count
           has to be used before the next call overwrites it. */
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs, PLAN_CfgDescs, SNAP_CfgDescs, STOR_CfgDescs,
                              RM_CfgDescs, MT_CfgDescs, NET_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        SYS_BoardSet("analog_channels", "2");
        ASSERT_EQ(0u, BP_LOG_SpecLogInit(m_u32LogCap));
        m_pOag = &AddModule("oag_ctrl", FakeModule::Mode::Answer);
        m_pStor = &AddModule("stor", FakeModule::Mode::Answer);
        m_pMedia = &AddModule("media", FakeModule::Mode::Answer);
        m_pNet = &AddModule("net", FakeModule::Mode::Answer);
        m_pWatch = &AddModule("watcher", FakeModule::Mode::Answer);
        /* Subscribed before conf starts, so an event raised during its start is recorded too. A
           test that needs other events adds them with another TakeEvents call. */
        m_pWatch->TakeEvents(1, CONF_EV_SYS_DATETIME_FORMAT_CHANGE);
        m_pWatch->TakeEvents(3, EV_MEDIA_VIDEO_INFO_CHANGED);
        /* Both real modules go through create, register and start before the gateway opens, so the
           login below already finds the user module running. */
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        m_pstConf = Module_Conf_Create("conf");
        ASSERT_NE(nullptr, m_pstConf);
        ASSERT_EQ(0u, Module_Reg(m_pstConf));
        ASSERT_EQ(0u, Module_Start(m_pstConf));
        StartGateway();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        VmpFrame stRsp;
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", "admin");
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", "123456");
        /* Without this login requests from the client would be refused: the id in the answer is
           what Req puts into each later request. */
        ASSERT_TRUE(m_stClient.Call(VmpRequest(VMP_MSG_USER_LOGIN, m_stClient.NextSeq())
                                        .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                        .Ie(VMP_IE_SERVER_ADDR, ClaimedAddr())
                                        .Ie(VMP_IE_LOGIN_TYPE, VMP_LOGIN_TYPE_S{}),
                                    &stRsp, kConfMs));
        VMP_USER_LOG_INFO_S stUser{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_USER_LOG, &stUser)) << "status " << stRsp.stHead.u16Status;
        m_u32LoginId = stUser.u32LoginID;
    }
    void TearDown() override
    {
        m_stClient.Close();
        BP_MT_ResetAll();
        /* SetUp can stop at a failed ASSERT before conf exists, so both pointers are tested first. */
        if (gpstConfMod != nullptr && gpstConfMod->pstDr != nullptr)
            CORE_DR_Destroy(gpstConfMod->pstDr);
        AdapterEnv::TearDown();
        /* The globals reset from here on outlive the fixture object. Left as they are, they would
           carry one test's modules, settings and log state into the next. */
        gpstConfMod = nullptr;
        USER_ResetForTest();
        Conf_VP_Reset();
        NETWORKBW_InputBwReset();
        DRV_VcapReset();
        DRV_AreaReset();
        BP_LOG_SpecLogForceReadStatus(0);
        BP_LOG_SpecLogClose();
        BP_Ability_ResetAll();
        /* The module structures are released last, after the environment and the module states
           that were built on them have been taken down. */
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstConf, __FILE__, __LINE__);
    }

    static VMP_SERVER_ADDR_S ClaimedAddr()
    {
        VMP_SERVER_ADDR_S st{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &st.stAddr);
        /* The login request names port 1 and not the gateway's real m_u16Port: this is just what
           the client claims. */
        st.u16Port = 1;
        return st;
    }

    /* A request of this client with IE 2 of the logged-in administrator. */
    VmpRequest Req(uint16_t u16Command) { return VmpRequest(u16Command, m_stClient.NextSeq()).UserLog(m_u32LoginId); }
    VmpFrame Call(const VmpRequest &stReq)
    {
        VmpFrame stRsp;
        /* A call without an answer is recorded as a failure, but an empty frame is still returned
           and the test goes on with it. */
        EXPECT_TRUE(m_stClient.Call(stReq, &stRsp, kConfMs)) << "command " << stReq.Command();
        return stRsp;
    }
    /* Status of the answer, 0xFFFF when none came. */
    uint32_t Status(const VmpRequest &stReq)
    {
        VmpFrame stRsp;
        if (!m_stClient.Call(stReq, &stRsp, kConfMs))
            return 0xFFFF;
        /* The message type has to match the status: 2 for success, 3 for a failure. */
        EXPECT_EQ(stRsp.stHead.u8Type, stRsp.stHead.u16Status == 0 ? 2 : 3);
        return stRsp.stHead.u16Status;
    }

    /* Sends a request to conf as another module (a camera-side report). */
    void SendAs(FakeModule &stFrom, const VmpRequest &stReq)
    {
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        /* The message is sized for the whole frame, head included, and the copy then overwrites
           the head that BP_CreateLengthMsg prepared. That is why the content length is set after
           the copy, as the frame's size less the head. */
        ASSERT_EQ(0u, BP_CreateLengthMsg(stFrom.Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        ASSERT_EQ(0u, stFrom.SendTo(m_pstConf->u32ModId, pstMsg));
        /* Sending leaves this buffer with the caller, so it is released here. */
        BP_FreeMsgData(pstMsg);
    }

    /* Runs fn in conf's dispatcher (its records have no lock). */
    template <class Fn>
    void InConf(Fn fn)
    {
        /* The posted function is a plain pointer without captures, so fn and the promise reach it
           through Job. All three live on this stack frame, and waiting for the future below keeps
           them valid while the job runs. */
        std::promise<void> stDone;
        struct Job {
            Fn *pFn;
            std::promise<void> *pDone;
        } stJob{&fn, &stDone};
        ASSERT_EQ(0u, BP_ModPost(
                          m_pstConf->hModHandle,
                          [](void *pv) {
                              auto *p = static_cast<Job *>(pv);
                              (*p->pFn)();
                              p->pDone->set_value();
                          },
                          &stJob));
        /* A dispatcher that is stuck fails the test after 10 s instead of hanging it. */
        ASSERT_EQ(std::future_status::ready, stDone.get_future().wait_for(std::chrono::seconds(10)));
    }

    /* The watcher's events once everything conf did so far is through: an
     * event conf raised is posted to the watcher's context, which may not
     * have run it yet when conf answers. */
    std::vector<std::vector<uint8_t>> SettledEvents()
    {
        /* The empty job runs after the work already queued in conf. Only then is it useful to wait
           for the watcher, as conf can post to it until that point. */
        InConf([] {});
        EXPECT_TRUE(ModSettled(m_pWatch->Handle()));
        return m_pWatch->Events();
    }

    /* Passed to BP_LOG_SpecLogInit in SetUp, so a derived fixture that wants another value has to
       set it before calling the base SetUp. */
    uint32_t m_u32LogCap = 0;
    FakeModule *m_pOag = nullptr;
    FakeModule *m_pStor = nullptr;
    FakeModule *m_pMedia = nullptr;
    FakeModule *m_pNet = nullptr;
    FakeModule *m_pWatch = nullptr;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstConf = nullptr;
    VmpClient m_stClient;
    uint32_t m_u32LoginId = 0;
};

#endif
