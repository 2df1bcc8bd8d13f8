/*
 * The PTZ and serial modules in-process behind the real gateway and user
 * module, on a root with 1 analog and 4 camera channels, 2 RS-485 ports
 * from index 1 and the shipped protocol templates (where tools/mkroot.sh
 * installs them). Test modules stand in for "mmi" (records 1816),
 * "oag_ctrl" (answers, fails or stays silent) and "linkage".
 */
#ifndef NVR_TESTS_PTZ_PTZ_ENV_H
#define NVR_TESTS_PTZ_PTZ_ENV_H

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/bp/bp_speclog.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_serial.h"
#include "platform/sys/sys_board.h"
#include "src/conf/conf_ptz.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/ptz/ptz_cfg.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/net/admin_login.h"
#include "tests/support/test_process.h"

/* A ceiling in milliseconds for the login, the client's waits and the capture waits. Waits return
   as soon as their condition holds, so raising it only delays tests that fail. */
inline constexpr uint32_t kPtzWaitMs = 5000;

/* Builds one complete set-up per test: SetUp lays down configuration, board values, templates and
   fake modules before the real modules start, then opens the gateway and logs in a client. Tests
   talk to the modules through that client (Req, Call, Status) and look at the fakes to see what
   was passed on. */
class PtzEnv : public AdapterEnv {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        /* Each function returns its table and writes the table's length to u32Num, so the length
           must be used before the next round overwrites it. */
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, PTZ_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        ASSERT_EQ(0u, Cfg_RegDescs(CONF_PtzCfgDesc(), 1));
        ASSERT_EQ(0u, Cfg_RegDescs(CONF_SerialCfgDesc(), 1));
        AdapterEnv::SetUp();
        /* One analog plus four digital channels is what Chl() relies on: index 0 is the local
           channel and 1 to 4 are cameras. The RS-485 ports are numbers 1 and 2. */
        SYS_BoardSet("analog_channels", "1");
        SYS_BoardSet("digital_channels", "4");
        SYS_BoardSet("serial_ports", "2");
        SYS_BoardSet("rs485_ports", "2");
        SYS_BoardSet("rs485_port_id", "1");
        /* Registering the PTZ module fails when the template directory is missing, so the shipped
           templates and those a test adds must be in place before the modules are created. */
        TestInstallPtzTemplates(*m_pRoot);
        AddTemplates();
        ASSERT_EQ(0u, BP_LOG_SpecLogInit(256));
        /* The fakes start out answering everything. A test that needs a refusal or a parked
           request changes the mode itself, for the whole module or for one command. */
        m_pMmi = &AddModule("mmi", FakeModule::Mode::Answer);
        m_pOag = &AddModule("oag_ctrl", FakeModule::Mode::Answer);
        m_pLinkage = &AddModule("linkage", FakeModule::Mode::Answer);
        /* Runs once board, templates and fakes exist and before a real module is created, so a
           subclass can prepare what the modules find when they start. */
        BeforeModules();
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        m_pstSerial = Module_Serial_Create("serial");
        ASSERT_NE(nullptr, m_pstSerial);
        ASSERT_EQ(0u, Module_Reg(m_pstSerial));
        ASSERT_EQ(0u, Module_Start(m_pstSerial));
        /* Without this step m_pstPtz stays null, and the test can create and register the module
           itself to look at the result. */
        if (WithPtz()) {
            m_pstPtz = Module_Ptz_Create("ptz");
            ASSERT_NE(nullptr, m_pstPtz);
            ASSERT_EQ(0u, Module_Reg(m_pstPtz));
            ASSERT_EQ(0u, Module_Start(m_pstPtz));
        }
        /* The gateway comes up last, so the client's login and first request meet modules that are
           already started. A login id of 0 counts as a failed login. */
        StartGateway();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        m_u32Login = TestAdminLogin(&m_stClient, kPtzWaitMs);
        ASSERT_NE(0u, m_u32Login);
    }
    void TearDown() override
    {
        /* Requests are cut off first, client and then gateway, before the modules behind them go
           down. PTZ is taken down before serial, the reverse of the start order. */
        m_stClient.Close();
        StopGateway();
        /* GoogleTest calls TearDown even after a fatal failure in SetUp, and a subclass may leave
           PTZ out, so either module pointer can still be null here. */
        if (m_pstPtz != nullptr)
            (void)Module_DeInit(m_pstPtz);
        if (m_pstSerial != nullptr)
            (void)Module_DeInit(m_pstSerial);
        BP_MT_ResetAll();
        AdapterEnv::TearDown();
        BP_LOG_SpecLogClose();
        USER_ResetForTest();
        DRV_FaultClearAll();
        /* The module blocks stay allocated until AdapterEnv::TearDown has finished, and are
           released only then. */
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstSerial, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstPtz, __FILE__, __LINE__);
    }
    virtual void BeforeModules() {}
    /* Test templates go into ROOT/program/sysres/ptztemplate here. */
    virtual void AddTemplates() {}

    /* Return false to leave m_pstPtz null after SetUp. A test that then creates the module should
       store it in m_pstPtz, so that TearDown ends and frees it. */
    virtual bool WithPtz() { return true; }

    /* Takes a new sequence number on each call, which is how WaitResponse later tells this
       request's answer from others. The address matters to tests of the operation log, where
       another address starts another entry. */
    VmpRequest Req(uint16_t u16Cmd, const char *pszAddr = "0.0.0.0")
    {
        return VmpRequest(u16Cmd, m_stClient.NextSeq()).UserLog(m_u32Login, "admin", pszAddr);
    }
    /* The expectation is not fatal: after a timeout the test carries on with a frame that no
       answer filled. A refusal is still an answer, so it passes here and shows in the status. */
    VmpFrame Call(const VmpRequest &stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(stReq, &stRsp, kPtzWaitMs)) << stReq.Command();
        return stRsp;
    }
    uint16_t Status(const VmpRequest &stReq) { return Call(stReq).stHead.u16Status; }

    /* A serial port is addressed as resource type 9 with the port number in u8ChlID, whereas Chl()
       uses type 1. */
    static VMP_RES_CODE_S PortCode(uint8_t u8Port, uint8_t u8DevType = 16)
    {
        VMP_RES_CODE_S st{};
        st.u8DevType = u8DevType;
        st.u8ResType = 9;
        st.u8ChlID = u8Port;
        return st;
    }
    /* Channel n from 0: local below 1, cameras 1 to 4. */
    static VMP_RES_CODE_S Chl(uint32_t n)
    {
        /* Chl(0) gives device type 16, mapping index 1 and channel ID 1. Chl(1) gives type 17,
           mapping index 1 and ID 2, and Chl(4) gives mapping index 4 and ID 5. IDs run through
           both kinds, while the mapping index starts again at 1 for cameras. */
        VMP_RES_CODE_S st{};
        st.u8DevType = n < 1 ? 16 : 17;
        st.u8MappingChlIndex = static_cast<uint8_t>(n < 1 ? n + 1 : n);
        st.u8ResType = 1;
        st.u8ChlID = static_cast<uint8_t>(n + 1);
        return st;
    }
    /* 1101 through the client; without a mode when s32Mode < 0. */
    uint16_t SetPort(uint8_t u8Port, int32_t s32Mode, uint32_t u32Baud = 9600)
    {
        /* Sends 8 data bits and 1 stop bit. The parity byte between them keeps its 0 from the
           initialiser. */
        VMP_SERIAL_PARAM_S st{};
        st.stResCode = PortCode(u8Port);
        st.u32LineCfg = u32Baud;
        st.au8LineCfg[0] = 8;
        st.au8LineCfg[2] = 1;
        VmpRequest stReq = Req(1101).Ie(562, st);
        /* A negative mode leaves IE 699 out altogether, which is a different request from sending
           mode 0. */
        if (s32Mode >= 0)
            stReq.Ie(699, VMP_SERIAL_MODE_S{static_cast<uint8_t>(s32Mode), {}});
        return Status(stReq);
    }
    /* The op-log minors written so far (major 3). */
    static std::vector<uint32_t> OptLogMinors()
    {
        /* Room for 256 records: further entries would not be counted. */
        std::vector<CORE_OPT_LOG_S> vecRec(256);
        uint32_t u32Num = 0;
        EXPECT_EQ(0u, BP_LOG_SpecLogRead(3, 0, UINT32_MAX, vecRec.data(), 256, &u32Num));
        std::vector<uint32_t> vec;
        for (uint32_t i = 0; i < u32Num; i++)
            vec.push_back(vecRec[i].u16Minor);
        return vec;
    }
    /* The bytes of 1816 messages "mmi" received, one string per message. */
    std::vector<std::string> MmiChunks()
    {
        /* Goes through the messages in the order they arrived, so joining the strings gives the
           byte stream. Other commands and messages that do not parse are passed over without
           failing the test. */
        std::vector<std::string> vec;
        for (size_t i = 0; i < m_pMmi->Count(); i++) {
            if (m_pMmi->Head(i).u16Command != 1816)
                continue;
            VmpFrame st;
            const std::vector<uint8_t> vecMsg = m_pMmi->Bytes(i);
            if (!VmpParseFrame(vecMsg.data(), vecMsg.size(), &st))
                continue;
            VMP_SERIAL_DATA_S stData{};
            /* The length is given explicitly because serial data may contain zero bytes, and it is
               capped at 256 whatever the message claims. */
            if (st.IeAs(700, &stData))
                vec.emplace_back(reinterpret_cast<const char *>(stData.au8Data), std::min<uint32_t>(stData.u32Len, 256));
        }
        return vec;
    }

    /* Borrowed from AddModule's references, so TearDown does not free them. */
    FakeModule *m_pMmi = nullptr;
    FakeModule *m_pOag = nullptr;
    FakeModule *m_pLinkage = nullptr;
    /* Each is null until its Create call returns. TearDown frees all three. */
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstSerial = nullptr;
    CORE_MOD_S *m_pstPtz = nullptr;
    VmpClient m_stClient;
    uint32_t m_u32Login = 0;
};

/* A peer on a port's slave: socat copies every byte it reads into a file. */
class SlaveCapture {
public:
    /* The counter gives each capture its own file, so two captures in one directory do not mix
       their bytes. With -u socat copies only from the slave to the file and sends nothing back to
       the port. */
    SlaveCapture(const std::string &strSlave, const std::string &strDir)
        : m_strFile(strDir + "/capture" + std::to_string(++s_u32N)),
          m_proc({"socat", "-u", "OPEN:" + strSlave + ",rawer", "CREATE:" + m_strFile}, strDir)
    {
        /* Written to before socat holds the line, the port would fill and
         * time out as one nobody reads: wait until it is open. */
        std::error_code ec;
        /* The path passed in is a published link, but /proc shows the device that was really
           opened, so the link is resolved before comparing. */
        const std::string strReal = std::filesystem::canonical(strSlave, ec).string();
        (void)WaitUntil(
            [&] {
                /* Opening the directory and reading a link report errors through codes: a process
                   that has no such entry yet simply means another round of waiting. */
                std::error_code ecDir;
                for (const auto &stFd : std::filesystem::directory_iterator(
                         "/proc/" + std::to_string(m_proc.Pid()) + "/fd", ecDir)) {
                    std::error_code ecLink;
                    if (std::filesystem::read_symlink(stFd.path(), ecLink).string() == strReal)
                        return true;
                }
                return false;
            },
            kTestProcessWaitMs);
    }
    std::string Bytes() const
    {
        /* Reads the file from the start each time, so the result is everything captured so far and
           lengths add up over a test. A file that does not exist yet reads as empty. */
        std::string str;
        const int s32Fd = open(m_strFile.c_str(), O_RDONLY);
        if (s32Fd < 0)
            return str;
        char ac[4096];
        ssize_t n;
        while ((n = read(s32Fd, ac, sizeof(ac))) > 0)
            str.append(ac, static_cast<size_t>(n));
        close(s32Fd);
        return str;
    }
    /* Waits (real time) until at least ulNum bytes were captured. */
    bool WaitBytes(size_t ulNum, uint32_t u32Ms = kPtzWaitMs)
    {
        /* More bytes than asked for also count as success, so a test that wants an exact number
           must compare Bytes() afterwards. */
        return WaitUntil([&] { return Bytes().size() >= ulNum; }, u32Ms);
    }

private:
    static inline uint32_t s_u32N = 0;
    /* Must stay declared before m_proc: members are initialised in this order, and the process
       arguments use the file name. */
    std::string m_strFile;
    TestProcess m_proc;
};

#endif
