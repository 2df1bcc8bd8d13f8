/*
 * Module "media" in-process on the real platform and simulated driver,
 * beside the real channel registry "rm" (cameras loaded from the store,
 * their abilities reported as the camera manager reports them) and stand-in
 * modules: "oag_ctrl" keeps the stream requests for the test to answer,
 * "alarm" and "conf" answer, a watcher takes the stream-state events. The
 * board has no analog channel, so camera m is channel m.
 */
#ifndef NVR_TESTS_MEDIA_MEDIA_ENV_H
#define NVR_TESTS_MEDIA_MEDIA_ENV_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/drv/drv_media.h"
#include "src/media/media.h"
#include "src/net/net_bw.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "tests/media/media_udp.h"
#include "tests/rm/rm_env.h"

void MD_ResetForTest();

inline VMP_RES_CODE_S MdCam(uint8_t m)
{
    return VMP_RES_CODE_S{17, 0, m, 0, 1, 0, 0, m};
}

/* A driver call of the trace, by command. */
struct MdDrvCall {
    uint32_t u32Cmd;
    uint32_t u32Result;
    std::vector<uint8_t> vecIn;
    std::vector<uint8_t> vecOut;
};

inline uint32_t MdGet32(const std::vector<uint8_t> &v, size_t ulOff)
{
    uint32_t u32 = 0;
    memcpy(&u32, v.data() + ulOff, 4);
    return u32;
}

/* Parses an IE of a message body (first occurrence) into T. */
template <class T>
bool MdIeOf(const std::vector<uint8_t> &vecBody, uint16_t u16Type, T *pst, size_t n = 0)
{
    for (const VmpIe &st : RmParseIes(vecBody))
        if (st.u16Type == u16Type && st.vecBody.size() >= sizeof(T) && n-- == 0) {
            memcpy(static_cast<void *>(pst), st.vecBody.data(), sizeof(T));
            return true;
        }
    return false;
}

/* "conf" answering 706 with one entry per stream (slot = stream - 1) at
 * the given bit rates, or a failure with the given status. */
class ConfStandIn {
public:
    ConfStandIn()
    {
        CORE_MOD_INFO_S stInfo = {};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", "conf");
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        EXPECT_EQ(0u, BP_ModInit(&stInfo, &m_hMod));
        EXPECT_EQ(0u, BP_RegMsgProc(m_hMod, &ConfStandIn::Proc, this));
        EXPECT_EQ(0u, BP_ModStart(m_hMod));
    }
    ~ConfStandIn() { (void)BP_ModDeInit(m_hMod); }
    std::vector<uint32_t> vecRates{2048, 512, 256};
    uint16_t u16Fail = 0;
    std::atomic<int> nAsked{0};

private:
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *p = static_cast<ConfStandIn *>(pArg);
        if (pstMsg->u8Type != 0 || pstMsg->u16Command != VMP_MSG_QUERY_STREAM_INFO)
            return 0;
        p->nAsked++;
        VmpRequest stBody(0, 0);
        stBody.Ie(VMP_IE_CHL_HEADER, VMP_CHL_HEADER_S{});
        for (size_t i = 0; i < p->vecRates.size(); i++)
            stBody.Ie(VMP_IE_VIDEO_INFO_V1, VMP_VIDEO_INFO_V1_S{});
        for (size_t i = 0; i < p->vecRates.size(); i++) {
            VMP_VIDEO_INFO_V2_S st{};
            st.u8StreamSlot = static_cast<uint8_t>(i == 2 ? 3 : i); /* the third stream's entry is 3 */
            st.u32BitRate = p->vecRates[i];
            stBody.Ie(VMP_IE_VIDEO_INFO_V2, st);
        }
        for (size_t i = 0; i < p->vecRates.size(); i++)
            stBody.Ie(VMP_IE_VIDEO_EXTEND_STREAM, VMP_VIDEO_EXTEND_STREAM_S{});
        std::vector<uint8_t> vec = stBody.Bytes();
        BP_MSG_HEAD_S *pstRsp = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(0, static_cast<uint32_t>(vec.size()), &pstRsp));
        memcpy(reinterpret_cast<uint8_t *>(pstRsp) + BP_MSG_HEAD_LEN, vec.data() + BP_MSG_HEAD_LEN,
               vec.size() - BP_MSG_HEAD_LEN);
        BP_MSG_HEAD_S *pstHead = nullptr;
        EXPECT_EQ(0u, BP_CreateRespMsg(pstMsg, &pstHead));
        memcpy(pstRsp, pstHead, BP_MSG_HEAD_LEN);
        BP_FreeMsgData(pstHead);
        pstRsp->u32ContentLength = static_cast<uint32_t>(vec.size() - BP_MSG_HEAD_LEN);
        pstRsp->u8Type = p->u16Fail != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
        pstRsp->u16Status = p->u16Fail;
        (void)BP_SendRespMsg(p->m_hMod, pstRsp);
        BP_FreeMsgData(pstRsp);
        return 0;
    }
    uint32_t m_hMod = 0;
};

class MediaEnv : public RmEnv {
protected:
    void SetUp() override
    {
        RmEnv::SetUp();
        SYS_BoardSet("analog_channels", "0");
        SYS_BoardSet("digital_channels", "4");
        DRV_SDResetAll();
        DRV_TraceClear();
        m_pOag = &AddModule("oag_ctrl", FakeModule::Mode::Silent);
        m_pAlarm = &AddModule("alarm", FakeModule::Mode::Answer);
        m_pConf = std::make_unique<ConfStandIn>();
        m_pMgr = &AddModule("oag_mgr", FakeModule::Mode::Answer);
        m_pWatch = &AddModule("mdwatch", FakeModule::Mode::Answer);
        m_pWatch->TakeEvents(5, 4);
    }
    void TearDown() override
    {
        /* The module's thread ends before its state is freed: a message or
         * timer still queued would otherwise run on freed memory. */
        if (m_pstMedia != nullptr)
            (void)BP_ModDeInit(m_pstMedia->hModHandle);
        MD_ResetForTest();
        DRV_SDResetAll();
        NETWORKBW_OutputReset();
        m_pConf.reset();
        RmEnv::TearDown();
    }

    /* Cameras 1..n on 127.0.0.1, in the store before rm loads it. */
    void StartMedia(uint8_t u8Cams = 1, bool bGateway = false)
    {
        std::vector<CFG_IPC_INFO_S> vec;
        for (uint8_t m = 1; m <= u8Cams; m++) {
            CFG_IPC_INFO_S st = RmCamRecord(m, "127.0.0.1", VmpClosedPort());
            st.stResCode = MdCam(m);
            vec.push_back(st);
        }
        StoreCams(vec);
        StartRm(bGateway);
        m_pstMedia = Start(Module_Media_Create("media"));
    }

    /* The camera manager's report: address, protocol and stream count. */
    void ReportCamera(uint8_t m, uint32_t u32Streams, uint8_t u8ConnType = 0)
    {
        VMP_IPC_BASE_INFO_S stBase{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stBase.stAddr);
        stBase.u16Port = VmpClosedPort();
        stBase.u8ProtoKind = 1;
        stBase.u8Flag = u8ConnType;
        VmpRequest stReq(VMP_MSG_PUT_IPC_BASE_INFO_INNER, 90);
        stReq.Ie(VMP_IE_RES_CODE, MdCam(m)).Ie(VMP_IE_IPC_BASE_INFO, stBase);
        for (uint32_t i = 0; i < u32Streams; i++) {
            VMP_VIDEO_INFO_V2_S stInfo{};
            stInfo.u8StreamSlot = static_cast<uint8_t>(i < 2 ? i : i + 1); /* slot 2 is a second main stream */
            stInfo.u16Width = 640;
            stInfo.u16Height = 480;
            stReq.Ie(VMP_IE_IPC_STREAM_INFO, stInfo);
        }
        stReq.Ie(VMP_IE_IPC_EXTRA_INFO, VMP_FISHEYE_INFO_S{}).Ie(VMP_IE_IPC_DEV_INFO, VMP_IPC_DEV_INFO_S{});
        /* one extension per stream: the two runs share their count */
        for (uint32_t i = 0; i < u32Streams; i++)
            stReq.Ie(VMP_IE_IPC_STREAM_EXT, VMP_VIDEO_EXTEND_STREAM_S{});
        ASSERT_EQ(0u, SendAs(*m_pMgr, stReq));
    }

    /* A client's live (100) of stream u8Stream of camera channel 1 to
     * 127.0.0.1:u16Port, over UDP (u32Transport 0) or TCP (1). */
    VmpRequest LiveReq(uint16_t u16Port, uint8_t u8Stream = 1, uint32_t u32Transport = 0)
    {
        VMP_MEDIA_ADDR_S stAddr{};
        stAddr.u8Kind = 1;
        stAddr.u16Port = u16Port;
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr);
        return Req(VMP_MSG_MEDIA_START_LIVE)
            .Ie(VMP_IE_RES_CODE, MdCam(1))
            .Ie(VMP_IE_MEDIA_ADDR, stAddr)
            .Ie(502, VMP_U32_S{u32Transport})
            .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{u8Stream});
    }

    /* An event as the platform delivers it to media. */
    void Raise(uint32_t u32Major, uint32_t u32Minor, const void *pData, uint32_t u32Len)
    {
        ASSERT_EQ(0u, m_pMgr->RaiseEvent(u32Major, u32Minor, pData, u32Len));
    }
    void Online(uint8_t m)
    {
        VMP_RES_CODE_S st = MdCam(m);
        Raise(1, 0x40, &st, sizeof(st));
    }
    void Offline(uint8_t m)
    {
        VMP_RES_CODE_S st = MdCam(m);
        Raise(1, 0x80, &st, sizeof(st));
    }

    /* Lets the media context finish what is queued (events and answers
     * queued before this call are handled when it returns). */
    void Settle()
    {
        SettleMod(m_pstMedia->hModHandle);
        SettleMod(m_pOag->Handle());
        SettleMod(m_pstMedia->hModHandle);
    }
    static void SettleMod(uint32_t hMod)
    {
        for (int i = 0; i < 3; i++)
            ASSERT_TRUE(ModSettled(hMod));
    }

    /* Answers the n-th 10001 with the camera's end and a stream description. */
    void AnswerSetup(size_t n, uint16_t u16Status = 0, bool bWithAddr = true, uint8_t u8Pt = 96,
                     const std::vector<uint8_t> &vecSps = {0x67, 0x42, 0xc0},
                     const std::vector<uint8_t> &vecPps = {0x68, 0xce, 0x38, 0x80}, uint8_t u8Enc = 2)
    {
        size_t i = m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, n);
        ASSERT_NE(SIZE_MAX, i);
        VmpRequest stBody(0, 0);
        if (bWithAddr) {
            VMP_MEDIA_ADDR_S stAddr{};
            stAddr.u8Kind = 1;
            stAddr.u16Port = 40000;
            BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr);
            VMP_MEDIA_DESC_S stDesc{};
            stDesc.u32ParamALen = static_cast<uint32_t>(vecPps.size());
            if (!vecPps.empty())
                memcpy(stDesc.au8ParamA, vecPps.data(), vecPps.size());
            stDesc.u32ParamBLen = static_cast<uint32_t>(vecSps.size());
            if (!vecSps.empty())
                memcpy(stDesc.au8ParamB, vecSps.data(), vecSps.size());
            stDesc.u8VideoPt = u8Pt;
            stDesc.au8Reserved[0] = u8Enc; /* byte 2058: the video encoding, as the camera side fills it */
            stBody.Ie(VMP_IE_MEDIA_ADDR, stAddr).Ie(VMP_IE_MEDIA_DESC, stDesc);
        }
        std::vector<uint8_t> vec = stBody.Bytes();
        vec.erase(vec.begin(), vec.begin() + BP_MSG_HEAD_LEN);
        ASSERT_EQ(0u, m_pOag->AnswerKeptWith(i, vec, u16Status));
    }
    void AnswerCmd(uint16_t u16Cmd, size_t n, uint16_t u16Status = 0)
    {
        size_t i = m_pOag->IndexOfCmd(u16Cmd, n);
        ASSERT_NE(SIZE_MAX, i);
        ASSERT_EQ(0u, m_pOag->AnswerKept(i, u16Status));
    }
    bool WaitCmd(uint16_t u16Cmd, size_t ulNum) { return m_pOag->WaitCmd(u16Cmd, ulNum); }
    /* Waits until fn holds, asking it in the media context, whose thread
     * writes what it reads. */
    bool WaitInMedia(const std::function<bool()> &fn)
    {
        return WaitUntil([&] {
            auto pDone = std::make_shared<std::promise<bool>>();
            std::future<bool> fut = pDone->get_future();
            if (BP_ModPostTask(m_pstMedia->hModHandle, [&fn, pDone] { pDone->set_value(fn()); }) != 0)
                return false;
            /* Waits for the task however long it takes, so that it never
             * runs after fn is gone (a hung module is left to the test's
             * time-out); a task dropped unrun leaves its promise broken. */
            try {
                return fut.get();
            } catch (const std::future_error &) {
                return false;
            }
        });
    }

    /* Driver stream-node calls since the last clear, oldest first. */
    static std::vector<MdDrvCall> SdCalls(bool bClear = false)
    {
        std::vector<MdDrvCall> vec;
        for (const auto &st : DRV_TraceGet())
            if (st.strFunc == "DRV_SDCtl" && st.u32Cmd >= DRV_SD_SETUP_NODE && st.u32Cmd <= DRV_SD_HANDOVER_SOCK)
                vec.push_back(MdDrvCall{st.u32Cmd, st.u32Result, st.vecIn, st.vecOut});
        if (bClear)
            DRV_TraceClear();
        return vec;
    }
    static std::vector<uint32_t> SdCmds(bool bClear = false)
    {
        std::vector<uint32_t> vec;
        for (const auto &st : SdCalls(bClear))
            vec.push_back(st.u32Cmd);
        return vec;
    }

    CORE_MOD_S *m_pstMedia = nullptr;
    FakeModule *m_pOag = nullptr;
    FakeModule *m_pAlarm = nullptr;
    std::unique_ptr<ConfStandIn> m_pConf;
    FakeModule *m_pMgr = nullptr;
    FakeModule *m_pWatch = nullptr;
};

#endif
