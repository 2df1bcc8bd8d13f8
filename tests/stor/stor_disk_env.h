/*
 * The disk side of module "stor" in-process behind the real gateway and
 * user module, on a root with 16 camera channels, three disk slots (two
 * disks of 256 MB) and one network disk of 1 GB. A small "stor" module
 * serves the storage module's own command table without its start-up; a
 * recording side stands in for the channel objects (every channel in use,
 * its stream commands recorded).
 */
#ifndef NVR_TESTS_STOR_STOR_DISK_ENV_H
#define NVR_TESTS_STOR_STOR_DISK_ENV_H

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/bp/bp_speclog.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_board.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/stor/stor.h"
#include "src/stor/stor_disk.h"
#include "src/vmp_msg/vmp_msg_disk.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/net/admin_login.h"

/* Sends requests over a real client connection and lets a test case check both the answer and its
   side effects. A request built by Req() carries the login's id, and Call() brings back the
   answer, whose bodies All() copies out by type. Side effects are read from shared state:
   StorSrCalls() for stream commands, Calls() for the driver trace, OptLogMinors() for the log and
   StorRec() for the configuration. SetUp() installs the hooks and starts both modules and the
   gateway before it logs in, so requests are possible only after it has succeeded. */
inline constexpr uint32_t kStorWaitMs = 5000;

/* The stand-in recording side: stream commands it was asked for. */
struct StorSrCall {
    uint8_t u8ChlID;
    uint32_t u32Cmd, u32Whence;
    uint64_t u64Reasons;
    uint32_t u32Select;
};
/* The function-local static gives every file that includes this header the same vector. It
   outlives a test case, so SetUp() has to clear it. */
inline std::vector<StorSrCall> &StorSrCalls()
{
    static std::vector<StorSrCall> s_vec;
    return s_vec;
}

class StorDiskEnv : public AdapterEnv {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        /* Each function returns its table and writes the table's length to u32Num, which is then
           used for that table's registration. */
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, STOR_CfgDescs, STOR_DiskCfgDescs, CONF_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        for (const char *psz : {"disks=3", "disk0.size_mb=256", "disk1.size_mb=256", "net_disks=1",
                                "netdisk0.size_mb=1024"}) {
            /* Split at the first '=': "disk0.size_mb=256" becomes key "disk0.size_mb" and value
               "256". */
            std::string str(psz);
            SYS_BoardSet(str.substr(0, str.find('=')).c_str(), str.substr(str.find('=') + 1).c_str());
        }
        DRV_SRReset();
        DRV_DiskHealthReset();
        StorSrCalls().clear();
        /* Static, because the hooks are handed over by pointer and are needed after SetUp() has
           returned. The lambdas capture nothing, which is what lets them convert to plain function
           pointers. */
        static const STOR_CHL_HOOKS_S s_stHooks = {
            .pfnGetChl = [](const VMP_RES_CODE_S *, STOR_CHL_STATE_S *pstOut) {
                *pstOut = STOR_CHL_STATE_S{.bValid = 1, .u8StreamIndex = 0, .u32Section = 0, .u64RecvType = 0x80,
                                           .bEnable = 0, .bSetup = 0, .bRedunStarted = 0, .bRedunSetup = 0};
                /* The resource code is not looked at, so any channel number gets this same valid
                   state. */
                return true;
            },
            .pfnSRCtl = [](const VMP_RES_CODE_S *pstChl, uint32_t u32Cmd, uint32_t u32Whence, uint64_t u64Reasons,
                           uint8_t, uint32_t u32Select) {
                /* The unnamed uint8_t argument is not kept. The 0 returned below makes every
                   stream command succeed. */
                StorSrCalls().push_back({pstChl->u8ChlID, u32Cmd, u32Whence, u64Reasons, u32Select});
                return 0u;
            },
            .pfnClearChl = nullptr,
            .pfnAnr = nullptr,
        };
        STOR_SetChlHooks(&s_stHooks);
        ASSERT_EQ(0u, BP_LOG_SpecLogInit(256));
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        m_pstStor = Module_CreateObj(
            "stor", sizeof(CORE_MOD_S),
            [](CORE_MOD_S *pstMod, const char *pszName) {
                Module_SetInfo(pstMod, pszName, 15);
                /* Runs inside Module_Reg() below. Disk code and recording driver both get this
                   module's handle, and the caller sees the result of the default registration. */
                pstMod->pfnReg = [](CORE_MOD_S *pst) {
                    uint32_t u32Ret = Module_DefaultReg(pst);
                    STOR_DiskBind(pst->hModHandle);
                    DRV_SRSetEventSender(pst->hModHandle);
                    return u32Ret;
                };
                return 0u;
            },
            [](CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg) {
                return CORE_CreateFromTable(STOR_CmdRows(), pstMod->u32ModId, pstMsg);
            });
        ASSERT_NE(nullptr, m_pstStor);
        ASSERT_EQ(0u, Module_Reg(m_pstStor));
        ASSERT_EQ(0u, Module_Start(m_pstStor));
        StartGateway();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        m_u32Login = TestAdminLogin(&m_stClient, kStorWaitMs);
        /* Login id 0 stands for a failed login. */
        ASSERT_NE(0u, m_u32Login);
        /* Drops the driver calls made during start-up and login, so that Calls() reports only what
           the case itself caused. */
        DRV_TraceClear();
    }
    /* GoogleTest runs this even when an ASSERT in SetUp() has stopped it half-way, hence the null
       check on the stor module. */
    void TearDown() override
    {
        m_stClient.Close();
        StopGateway();
        if (m_pstStor != nullptr)
            (void)Module_DeInit(m_pstStor);
        /* The hooks and the handle are withdrawn only after the module has been shut down. */
        STOR_SetChlHooks(nullptr);
        STOR_DiskBind(0);
        DRV_SRSetEventSender(0);
        DRV_SRReset();
        DRV_DiskHealthReset();
        BP_MT_ResetAll();
        AdapterEnv::TearDown();
        BP_LOG_SpecLogClose();
        USER_ResetForTest();
        DRV_FaultClearAll();
        /* The module objects themselves are freed last, after the environment and the user state
           are gone. */
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstStor, __FILE__, __LINE__);
    }

    VmpRequest Req(uint16_t u16Cmd) { return VmpRequest(u16Cmd, m_stClient.NextSeq()).UserLog(m_u32Login); }
    /* A missing answer is a non-fatal failure that names the command. The case goes on with a
       frame no answer has filled in. */
    VmpFrame Call(const VmpRequest &stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(stReq, &stRsp, kStorWaitMs)) << stReq.Command();
        return stRsp;
    }
    uint16_t Status(const VmpRequest &stReq) { return Call(stReq).stHead.u16Status; }

    /* Bodies of every IE of a type, in order. */
    template <class T>
    static std::vector<T> All(const VmpFrame &stRsp, uint16_t u16Type)
    {
        /* Bodies shorter than T are skipped, and longer ones are cut to its size. The bytes are
           copied because a body in a byte vector need not be aligned for T. */
        std::vector<T> vec;
        for (const VmpIe &stIe : stRsp.vecIes)
            if (stIe.u16Type == u16Type && stIe.vecBody.size() >= sizeof(T)) {
                T st;
                memcpy(static_cast<void *>(&st), stIe.vecBody.data(), sizeof(T));
                vec.push_back(st);
            }
        return vec;
    }
    static std::vector<uint32_t> OptLogMinors()
    {
        /* Room for 256 records over the whole time range; only the first u32Num of them were
           filled by the read. */
        std::vector<CORE_OPT_LOG_S> vecRec(256);
        uint32_t u32Num = 0;
        EXPECT_EQ(0u, BP_LOG_SpecLogRead(3, 0, UINT32_MAX, vecRec.data(), 256, &u32Num));
        std::vector<uint32_t> vec;
        for (uint32_t i = 0; i < u32Num; i++)
            vec.push_back(vecRec[i].u16Minor);
        return vec;
    }
    /* Driver calls of one function and command since the last clear. */
    static std::vector<DRV_TRACE_REC_S> Calls(const char *pszFunc, uint32_t u32Cmd)
    {
        std::vector<DRV_TRACE_REC_S> vec;
        for (const DRV_TRACE_REC_S &st : DRV_TraceGet())
            if (st.strFunc == pszFunc && st.u32Cmd == u32Cmd)
                vec.push_back(st);
        return vec;
    }
    /* u8Slot counts from 0 but the code's channel id from 1: Disk(0, 2) has u8ChlID 3. */
    static VMP_RES_CODE_S Disk(uint8_t u8Deu, uint8_t u8Slot)
    {
        VMP_RES_CODE_S st{};
        st.u8DevType = 16;
        st.u8ResType = STOR_ResTypeOfDeu(u8Deu);
        st.u8PortID = u8Deu;
        st.u8ChlID = static_cast<uint8_t>(u8Slot + 1);
        return st;
    }
    /* Camera channel n from 1. */
    static VMP_RES_CODE_S Chl(uint8_t n)
    {
        VMP_RES_CODE_S st{};
        st.u8DevType = 17;
        st.u8MappingChlIndex = n;
        st.u8ResType = 1;
        st.u8ChlID = n;
        return st;
    }
    /* Replaces the channel's whole record: fields not passed in are written as zero, not kept. It
       also names the channel, so n = 3 gives "cam3". A failed ASSERT leaves only this helper, not
       the calling case. */
    static void SetStorRec(uint8_t n, uint8_t u8Group, uint32_t u32Video = 0, uint32_t u32Pic = 0)
    {
        CFG_STOR_PARAM_S st{};
        st.stResCode = Chl(n);
        st.u8DiskGroup = u8Group;
        st.u32VideoQuota = u32Video;
        st.u32PicQuota = u32Pic;
        ASSERT_EQ(0u, Cfg_Set(CFG_STOR_PARAM_CMD, &st));
        CFG_CHL_NAME_S stName{};
        stName.stResCode = Chl(n);
        snprintf(stName.szName, sizeof(stName.szName), "cam%u", n);
        ASSERT_EQ(0u, Cfg_Set(CFG_CHL_NAME_CMD, &stName));
    }
    static CFG_STOR_PARAM_S StorRec(uint8_t n)
    {
        /* The resource code is the key and must be set before the read. EXPECT is used since
           ASSERT cannot stand in a function that returns a value. */
        CFG_STOR_PARAM_S st{};
        st.stResCode = Chl(n);
        EXPECT_EQ(0u, Cfg_Get(CFG_STOR_PARAM_CMD, &st));
        return st;
    }

    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstStor = nullptr;
    VmpClient m_stClient;
    uint32_t m_u32Login = 0;
};

#endif
