/*
 * Module "rm" in-process on the real platform, behind the real gateway and
 * user module, on a temporary root with the virtual clock and a board of
 * 4 analog and 16 digital channels. The peers rm talks to ("oag_ctrl",
 * "linkage", "stor", "media", ...) are fake modules the test adds before
 * StartRm. Requests go through the gateway with the test client, logged in
 * as the administrator.
 */
#ifndef NVR_TESTS_RM_RM_ENV_H
#define NVR_TESTS_RM_RM_ENV_H

#include <cstring>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/sys/sys_board.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/frame/user_func.h"
#include "src/rm/rm_func.h"
#include "tests/frame/test_adapter_env.h"

void RM_ResetForTest();

/* An answer of rm's can wait on the network tools it runs, a dozen processes
 * in turn, so it has the margin of a process start on a busy disk. */
constexpr uint32_t kRmMs = kTestProcessWaitMs;

inline VMP_RES_CODE_S RmLocal(uint8_t n)
{
    return VMP_RES_CODE_S{16, 0, n, 0, 1, 0, 0, n};
}
/* IP channel of mapping index m on a board with 4 analog channels. */
inline VMP_RES_CODE_S RmCam(uint8_t m)
{
    return VMP_RES_CODE_S{17, 0, m, 0, 1, 0, 0, static_cast<uint8_t>(m + 4)};
}

inline CFG_IPC_INFO_S RmCamRecord(uint8_t m, const char *pszAddr, uint16_t u16Port = 80, uint8_t u8Protocol = 1)
{
    CFG_IPC_INFO_S st{};
    st.stResCode = RmCam(m);
    st.u8Protocol = u8Protocol;
    st.u8IpcIdx = 1;
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, &st.stAddr);
    st.u16Port = u16Port;
    return st;
}

/* Every IE of the type in an answer, copied as T. */
template <class T>
std::vector<T> RmIesAs(const VmpFrame &stFrame, uint16_t u16Type)
{
    std::vector<T> vec;
    for (const VmpIe &stIe : stFrame.vecIes) {
        if (stIe.u16Type != u16Type || stIe.vecBody.size() < sizeof(T))
            continue;
        T st{};
        memcpy(static_cast<void *>(&st), stIe.vecBody.data(), sizeof(T));
        vec.push_back(st);
    }
    return vec;
}

/* The IEs of a message body (type, length, value), up to the first one
 * that runs past the end. */
inline std::vector<VmpIe> RmParseIes(const std::vector<uint8_t> &v)
{
    std::vector<VmpIe> vec;
    for (size_t o = 0; o + 4 <= v.size();) {
        uint16_t u16Type = 0, u16Len = 0;
        memcpy(&u16Type, &v[o], 2);
        memcpy(&u16Len, &v[o + 2], 2);
        if (o + 4 + u16Len > v.size())
            break;
        vec.push_back(VmpIe{u16Type, std::vector<uint8_t>(v.begin() + static_cast<long>(o) + 4,
                                                         v.begin() + static_cast<long>(o) + 4 + u16Len)});
        o += 4 + u16Len;
    }
    return vec;
}

class RmEnv : public AdapterEnv {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, CORE_RegCfgRecords());
        AdapterEnv::SetUp();
        SYS_BoardSet("analog_channels", "4");
        SYS_BoardSet("digital_channels", "16");
    }
    void TearDown() override
    {
        m_stClient.Close();
        RM_ResetForTest();
        BP_MT_ResetAll();
        AdapterEnv::TearDown();
        USER_ResetForTest();
        DRV_Init();
        for (CORE_MOD_S *&pst : m_vecMods)
            BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
    }

    /* Stores the camera list as the store holds it after earlier adds. */
    static void StoreCams(const std::vector<CFG_IPC_INFO_S> &vecCams)
    {
        std::vector<CFG_IPC_INFO_S> vecBuf = vecCams;
        CFG_IPC_LIST_S stList = {static_cast<uint32_t>(vecBuf.size()), vecBuf.data()};
        ASSERT_EQ(0u, Cfg_Set(CFG_IPC_LIST_CMD, &stList));
    }
    static void SetName(const VMP_RES_CODE_S &stCode, const char *pszName)
    {
        uint8_t au8Rec[72] = {};
        memcpy(au8Rec, &stCode, sizeof(stCode));
        snprintf(reinterpret_cast<char *>(au8Rec + 8), 64, "%s", pszName);
        ASSERT_EQ(0u, Cfg_Set(30, au8Rec));
    }

    CORE_MOD_S *Start(CORE_MOD_S *pstMod)
    {
        EXPECT_NE(nullptr, pstMod);
        if (pstMod == nullptr)
            return nullptr;
        m_vecMods.push_back(pstMod);
        EXPECT_EQ(0u, Module_Reg(pstMod));
        EXPECT_EQ(0u, Module_Start(pstMod));
        return pstMod;
    }
    /* "user" and "rm" (loading what the store holds), then the gateway and
     * an administrator's login. */
    void StartRm(bool bGateway = true)
    {
        Start(Module_User_Create("user"));
        m_pstRm = Start(Module_Rm_Create("rm"));
        if (!bGateway)
            return;
        StartGateway();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        m_u32LoginId = Login("admin", "123456");
    }
    uint32_t Login(const char *pszUser, const char *pszPasswd)
    {
        VmpFrame stRsp;
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", pszUser);
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", pszPasswd);
        VMP_SERVER_ADDR_S stSrv{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stSrv.stAddr);
        stSrv.u16Port = 1;
        EXPECT_TRUE(m_stClient.Call(VmpRequest(VMP_MSG_USER_LOGIN, m_stClient.NextSeq())
                                        .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                        .Ie(VMP_IE_SERVER_ADDR, stSrv)
                                        .Ie(VMP_IE_LOGIN_TYPE, VMP_LOGIN_TYPE_S{}),
                                    &stRsp, kRmMs));
        VMP_USER_LOG_INFO_S stUser{};
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_USER_LOG, &stUser)) << "status " << stRsp.stHead.u16Status;
        return stUser.u32LoginID;
    }

    VmpRequest Req(uint16_t u16Command) { return VmpRequest(u16Command, m_stClient.NextSeq()).UserLog(m_u32LoginId); }
    VmpFrame Call(const VmpRequest &stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(stReq, &stRsp, kRmMs)) << "command " << stReq.Command();
        return stRsp;
    }

    /* Sends a request to rm (or to pstTo) as another module (a camera-side
     * report) and waits for the answer to it; the answer's status. */
    uint16_t SendAs(FakeModule &stFrom, const VmpRequest &stReq, const CORE_MOD_S *pstTo = nullptr)
    {
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(stFrom.Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        const size_t ulBefore = stFrom.Count();
        EXPECT_EQ(0u, stFrom.SendTo((pstTo != nullptr ? pstTo : m_pstRm)->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        if (!stFrom.WaitCount(ulBefore + 1, kRmMs))
            return 0xFFFF;
        return stFrom.Head(ulBefore).u16Status;
    }

    /* As SendAs; the whole answer (header, body and its IEs). */
    VmpFrame AskAs(FakeModule &stFrom, const VmpRequest &stReq, const CORE_MOD_S *pstTo = nullptr)
    {
        VmpFrame stFrame;
        const size_t ulBefore = stFrom.Count();
        if (SendAs(stFrom, stReq, pstTo) == 0xFFFF)
            return stFrame;
        stFrame.stHead = stFrom.Head(ulBefore);
        stFrame.vecBody = stFrom.Body(ulBefore);
        stFrame.vecIes = RmParseIes(stFrame.vecBody);
        return stFrame;
    }

    std::vector<CORE_MOD_S *> m_vecMods;
    CORE_MOD_S *m_pstRm = nullptr;
    VmpClient m_stClient;
    uint32_t m_u32LoginId = 0;
};

#endif
