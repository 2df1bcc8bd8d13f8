/*
 * Module "stor" in-process on the real platform and the simulated store:
 * a temporary root with two 256 MB disks, the virtual clock, a fake
 * "oag_ctrl" (stream-mode notices) and a fake sender standing in for
 * "plan", "linkage", "conf" and "anr". What stor asked of the store is
 * read back from the driver's trace.
 */
#ifndef NVR_TESTS_STOR_STOR_ENV_H
#define NVR_TESTS_STOR_STOR_ENV_H

#include <cstring>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_board.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/user_func.h"
#include "src/stor/stor.h"
#include "tests/frame/test_adapter_env.h"

constexpr int64_t kStorT0 = 1797000000;

/* Camera channel m (mapping index) on a board without analog channels. */
inline VMP_RES_CODE_S StorCam(uint8_t m)
{
    return VMP_RES_CODE_S{17, 0, m, 0, 1, 0, 0, m};
}

/* One recording-stream command as the store received it. */
struct StorSrCall {
    uint32_t u32Cmd;
    SR_STREAM_INFO_S stBlock;
    uint32_t u32Result;
};

class StorEnv : public AdapterEnv {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, CORE_RegCfgRecords());
        AdapterEnv::SetUp();
        for (const char *psz : {"disks=2", "disk0.size_mb=256", "disk1.size_mb=256", "analog_channels=0"})
            BoardSet(psz);
        BoardSet("digital_channels=4");
        SYS_ClockSetRealTime(kStorT0);
        DRV_SRReset();
        STOR_AnrHookInstall();
        m_pOag = &AddModule("oag_ctrl", FakeModule::Mode::Answer);
        m_pFrom = &AddModule("storpeer", FakeModule::Mode::Answer);
    }
    void TearDown() override
    {
        StopStor();
        m_stClient.Close();
        BP_MT_ResetAll();
        AdapterEnv::TearDown();
        USER_ResetForTest();
        DRV_SRReset();
        DRV_Init();
        /* The store's pump thread outlives the case: on the virtual clock it
         * waits for time that never comes instead of pumping while the
         * process ends. */
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    }
    static void BoardSet(const std::string &strKv)
    {
        const size_t ul = strKv.find('=');
        SYS_BoardSet(strKv.substr(0, ul).c_str(), strKv.substr(ul + 1).c_str());
    }

    void StartStor()
    {
        DRV_TraceClear();
        m_pstStor = Module_Stor_Create("stor");
        ASSERT_NE(nullptr, m_pstStor);
        ASSERT_EQ(0u, Module_Reg(m_pstStor));
        ASSERT_EQ(0u, Module_Start(m_pstStor));
    }
    /* As a process end: the module goes, the store forgets its streams
     * (files and indexes stay). */
    void StopStor()
    {
        if (m_pstStor == nullptr)
            return;
        (void)BP_ModDeInit(m_pstStor->hModHandle);
        BP_MEM_FreeEx(&m_pstStor, __FILE__, __LINE__);
        STOR_ResetForTest();
        DRV_SRReset();
    }

    /* Sends a request to stor as another module and waits for its answer:
     * the answer's status, 0xFFFF for none. */
    uint16_t Send(const VmpRequest &stReq, VmpFrame *pstRsp = nullptr, uint32_t u32Ms = 3000)
    {
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pFrom->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        const size_t ulBefore = m_pFrom->Count();
        EXPECT_EQ(0u, m_pFrom->SendTo(m_pstStor->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        if (!m_pFrom->WaitCount(ulBefore + 1, u32Ms))
            return 0xFFFF;
        if (pstRsp != nullptr) {
            pstRsp->stHead = m_pFrom->Head(ulBefore);
            pstRsp->vecBody = m_pFrom->Body(ulBefore);
            pstRsp->vecIes.clear();
            const std::vector<uint8_t> &v = pstRsp->vecBody;
            for (size_t o = 0; o + 4 <= v.size();) {
                uint16_t u16Type = 0, u16Len = 0;
                memcpy(&u16Type, &v[o], 2);
                memcpy(&u16Len, &v[o + 2], 2);
                if (o + 4 + u16Len > v.size())
                    break;
                pstRsp->vecIes.push_back(VmpIe{u16Type, std::vector<uint8_t>(v.begin() + static_cast<long>(o) + 4,
                                                                             v.begin() + static_cast<long>(o) + 4 +
                                                                                 u16Len)});
                o += 4 + u16Len;
            }
        }
        return m_pFrom->Head(ulBefore).u16Status;
    }
    uint32_t m_u32Seq = 1;
    VmpRequest Req(uint16_t u16Command) { return VmpRequest(u16Command, m_u32Seq++); }

    uint16_t Schedule(uint8_t m, uint16_t u16Section, uint16_t u16On)
    {
        return Send(Req(11000).Ie(5, StorCam(m)).Ie(508, VMP_RECORD_CTRL_S{u16Section, u16On}));
    }
    uint16_t Record(uint8_t m, uint16_t u16Kind, uint16_t u16On)
    {
        return Send(Req(300).Ie(5, StorCam(m)).Ie(508, VMP_RECORD_CTRL_S{u16Kind, u16On}));
    }

    /* The recording-stream commands (6144-6148) the store received, in
     * order, for one channel (0: every channel). */
    static std::vector<StorSrCall> SrCalls(uint8_t u8Chl = 0)
    {
        std::vector<StorSrCall> vec;
        for (const DRV_TRACE_REC_S &st : DRV_TraceGet()) {
            if (st.strFunc != "DRV_SRCtl" || st.u32Cmd < DRV_SR_SETUP_STREAM || st.u32Cmd > DRV_SR_RELEASE_STREAM ||
                st.vecIn.size() < sizeof(SR_STREAM_INFO_S))
                continue;
            StorSrCall stCall{st.u32Cmd, {}, st.u32Result};
            memcpy(&stCall.stBlock, st.vecIn.data(), sizeof(SR_STREAM_INFO_S));
            if (u8Chl == 0 || stCall.stBlock.u8ChanId + 1 == u8Chl)
                vec.push_back(stCall);
        }
        return vec;
    }
    static std::vector<uint32_t> SrCmds(uint8_t u8Chl)
    {
        std::vector<uint32_t> vec;
        for (const StorSrCall &st : SrCalls(u8Chl))
            vec.push_back(st.u32Cmd);
        return vec;
    }
    static size_t TraceCount(const char *pszFunc, uint32_t u32Cmd)
    {
        size_t n = 0;
        for (const DRV_TRACE_REC_S &st : DRV_TraceGet())
            n += st.strFunc == pszFunc && st.u32Cmd == u32Cmd ? 1 : 0;
        return n;
    }
    static void SetStorPara(uint8_t m, uint16_t u16Bef, uint16_t u16Aft, uint8_t u8Redun = 0, uint32_t u32Quota = 0)
    {
        CFG_STOR_PARAM_S st{};
        st.stResCode = StorCam(m);
        st.u16AlmBefTime = u16Bef;
        st.u16AlmAftTime = u16Aft;
        st.u8DiskGroup = 1;
        st.u8IsRedundancyStorage = u8Redun;
        st.u32VideoQuota = u32Quota;
        ASSERT_EQ(0u, Cfg_Set(CFG_STOR_PARAM_CMD, &st));
    }
    static CFG_STOR_PARAM_S GetStorPara(uint8_t m)
    {
        CFG_STOR_PARAM_S st{};
        EXPECT_EQ(0u, STOR_GetStorPara(StorCam(m), &st));
        return st;
    }
    /* Lets the module's dispatcher finish what it has queued. */
    void Settle()
    {
        (void)WaitUntil([&] { return BP_ModQueueDepth(m_pstStor->hModHandle) == 0; });
        (void)Send(Req(301));
    }

    CORE_MOD_S *m_pstStor = nullptr;
    FakeModule *m_pOag = nullptr;
    FakeModule *m_pFrom = nullptr;
    VmpClient m_stClient;
};

#endif
