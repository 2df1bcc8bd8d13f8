/*
 * Module "mt" in-process behind the real gateway and user module, on a
 * temporary root whose system tools are stand-ins that record their argv
 * (ROOT/var/log/tools.log) and exit with a chosen code
 * (ROOT/var/run/standin/<name>.exit: a number, or "kill" to die by SIGKILL).
 * Fake "net" and "oag_ctrl" modules take mt's inner requests; a watcher
 * takes the system events. The platform clock is virtual.
 */
#ifndef NVR_TESTS_MT_MT_ENV_H
#define NVR_TESTS_MT_MT_ENV_H

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_board.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/mt/mt.h"
#include "src/mt/mt_internal.h"
#include "src/vmp_msg/vmp_msg_maint.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/net/admin_login.h"
#include "tests/support/test_process.h"
#include "tests/support/test_wait.h"

/* An answer of the module; a tool it runs is a process start, waited out
 * with the suite's margin for one. */
constexpr uint32_t kMtWaitMs = kTestWaitMs;

/* The recorder stand-in: argv into the tools log, exit code on request. */
inline const char *MtStandinScript()
{
    return "#!/bin/sh\n"
           "name=${0##*/}\n"
           "root=${0%/usr/bin/*}\n"
           "line=$name\n"
           "for a in \"$@\"; do line=\"$line $a\"; done\n"
           "printf '%s\\n' \"$line\" >>\"$root/var/log/tools.log\"\n"
           "code=0\n"
           "if [ -f \"$root/var/run/standin/$name.exit\" ]; then read -r code <\"$root/var/run/standin/$name.exit\"; fi\n"
           "if [ \"$code\" = kill ]; then kill -9 $$; fi\n"
           "exit \"$code\"\n";
}

class MtEnv : public AdapterEnv {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, CONF_CfgDescs, MT_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        for (const char *pszTool : {"reboot.sh", "onoff.sh", "update", "killall", "telnetd", "crond"})
            Tool(pszTool, MtStandinScript());
        m_pRoot->WriteFile("/var/log/tools.log", "");
        m_pRoot->WriteFile("/tmp/.keep", "");
        m_pRoot->WriteFile("/mnt/.keep", "");
        m_pNet = &AddModule("net", FakeModule::Mode::Answer);
        m_pOag = &AddModule("oag_ctrl", FakeModule::Mode::Answer);
        m_pWatch = &AddModule("watcher", FakeModule::Mode::Echo);
        m_pWatch->TakeEvents(1, 0x201);
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        BeforeMt();
        m_pstMt = Module_Mt_Create("mt");
        ASSERT_NE(nullptr, m_pstMt);
        ASSERT_EQ(0u, Module_Reg(m_pstMt));
        ASSERT_EQ(0u, Module_Start(m_pstMt));
        StartGateway();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        m_u32Login = AdminLogin();
        ASSERT_NE(0u, m_u32Login);
    }
    void TearDown() override
    {
        m_stClient.Close();
        BP_MT_ResetAll();
        AdapterEnv::TearDown();
        MT_ResetForTest();
        USER_ResetForTest();
        DRV_FaultClearAll();
        /* A restart or shutdown closed the store for good. */
        DRV_SRReset();
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstMt, __FILE__, __LINE__);
    }

    /* What a fixture sets up before mt registers (stored settings). */
    virtual void BeforeMt() {}

    void Tool(const std::string &strName, const std::string &strScript)
    {
        const std::string strPath = "/usr/bin/" + strName;
        m_pRoot->WriteFile(strPath, strScript);
        ASSERT_EQ(0, chmod(m_pRoot->Path(strPath).c_str(), 0755));
    }
    void ToolExit(const std::string &strName, const std::string &strCode)
    {
        m_pRoot->WriteFile("/var/run/standin/" + strName + ".exit", strCode + "\n");
    }
    std::string ToolsLog() { return m_pRoot->ReadFile("/var/log/tools.log"); }
    bool WaitTool(const std::string &strLine, uint32_t u32Ms = kTestProcessWaitMs)
    {
        return WaitUntil([&] { return ToolsLog().find(strLine + "\n") != std::string::npos; }, u32Ms);
    }
    void ClearTools() { m_pRoot->WriteFile("/var/log/tools.log", ""); }
    /* Severe lines a test provoked on purpose. */
    void ForgetSevere()
    {
        m_pLog.reset();
        m_pLog = std::make_unique<AdptLogTrap>();
    }

    uint32_t AdminLogin() { return TestAdminLogin(&m_stClient, kMtWaitMs); }
    /* A request of the logged-in administrator. */
    VmpRequest Req(uint16_t u16Cmd) { return VmpRequest(u16Cmd, m_stClient.NextSeq()).UserLog(m_u32Login); }
    VmpFrame Call(const VmpRequest &stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(stReq, &stRsp, kMtWaitMs)) << stReq.Command();
        return stRsp;
    }
    uint16_t Status(const VmpRequest &stReq) { return Call(stReq).stHead.u16Status; }
    static VMP_FILE_PATH_S PathIe(const std::string &str)
    {
        VMP_FILE_PATH_S st{};
        snprintf(st.szPath, sizeof(st.szPath), "%s", str.c_str());
        return st;
    }
    static VMP_U32_S U32(uint32_t u32) { return VMP_U32_S{u32}; }
    /* Moves the clock once mt has finished what it was asked (a handler
     * registers its timer after it answered). */
    void Advance(uint64_t u64Ms)
    {
        Settle();
        AdapterEnv::Advance(u64Ms);
    }
    /* Lets mt's dispatcher finish what the clock made due. */
    void Settle()
    {
        /* Not through the gateway: virtual minutes may have ended the
         * client's session. */
        ASSERT_TRUE(WaitUntil([&] { return BP_ModQueueDepth(m_pstMt->hModHandle) == 0; }));
        ASSERT_TRUE(ModSettled(m_pstMt->hModHandle));
    }

    FakeModule *m_pNet = nullptr;
    FakeModule *m_pOag = nullptr;
    FakeModule *m_pWatch = nullptr;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstMt = nullptr;
    VmpClient m_stClient;
    uint32_t m_u32Login = 0;
};

#endif
