/*
 * The RTSP manager thread: one epoll set over the camera connections (read
 * until the hand-over to the driver, written while a session's output
 * queue holds bytes), a job queue (time-out, keep-alive, and the RTSP text
 * the driver finds on handed-over connections), and the per-state answer
 * handlers that carry a session from DESCRIBE to PLAY and answer the
 * worker's pending request. It never waits on a camera's socket.
 */
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "platform/bp/bp.h"
#include "platform/drv/drv_media.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"

namespace {

enum JobKind { JOB_TIMEOUT, JOB_KEEPALIVE, JOB_TEXT };

struct MgrJob {
    JobKind enKind;
    OAG_RTSP_CLIENT_S *pstClient; /* JOB_KEEPALIVE: a key looked up in the list, never followed */
    uint32_t u32TimerId;
    int32_t s32Fd;
    std::string strText;
};

/* What one queued text costs its socket's share of the queue. */
constexpr size_t kTextJobCost = sizeof(MgrJob) + 16;

struct OAG_RTSP_MGR_S {
    int s32Epoll = -1;
    uint32_t u32Running = 0;
    std::mutex mtxList;                     /* before any client lock */
    std::list<OAG_RTSP_CLIENT_S *> lstClient; /* newest first */
    uint64_t u64NextId = 0;                 /* under mtxList */
    std::mutex mtxQueue;
    std::deque<MgrJob> dqJobs;
    std::map<int32_t, size_t> mapTextBytes; /* under mtxQueue: queued text cost per socket */
};

OAG_RTSP_MGR_S &RtspMgr()
{
    static OAG_RTSP_MGR_S s_stMgr;
    return s_stMgr;
}

using Lock = std::lock_guard<std::recursive_mutex>;

uint32_t EnQueue(MgrJob &&stJob)
{
    OAG_RTSP_MGR_S &stMgr = RtspMgr();
    std::lock_guard<std::mutex> lk(stMgr.mtxQueue);
    stMgr.dqJobs.push_back(std::move(stJob));
    return BP_OK;
}

/* Runs fnDo under the lock of the first listed client for which fnMatch
 * (run under that lock) holds, the list lock released; false when none
 * does. The manager reaches clients only this way, so a client deleted on
 * another thread is never touched after its deletion. */
template <typename M, typename D>
bool WithClient(M fnMatch, D fnDo)
{
    OAG_RTSP_MGR_S &stMgr = RtspMgr();
    std::unique_lock<std::mutex> lkList(stMgr.mtxList);
    for (OAG_RTSP_CLIENT_S *pstClient : stMgr.lstClient) {
        std::unique_lock<std::recursive_mutex> lkClient(pstClient->mtxClient);
        if (!fnMatch(pstClient))
            continue;
        lkList.unlock();
        fnDo(pstClient);
        return true;
    }
    return false;
}

/* ---- VMP answers ---- */

uint32_t SendResponseMsg(OAG_RTSP_CLIENT_S *pstClient, uint32_t u32Status)
{
    if (pstClient->pstVmpRsp == nullptr) {
        /* nothing waits for this answer: a talk's or a replay's own steps */
        OAG_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Response message is null");
        return BP_E_PARAM;
    }
    pstClient->pstVmpRsp->u8Type = u32Status != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    pstClient->pstVmpRsp->u16Status = static_cast<uint16_t>(u32Status);
    uint32_t u32Ret = BP_SendRespMsg(OAG_Ctrl_GetHandle(), pstClient->pstVmpRsp);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response message");
    Rtsp_freeVmpResponseMsg(pstClient);
    return BP_OK;
}

uint32_t SendSetupLiveResponse(OAG_RTSP_CLIENT_S *pstClient)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstClient->pstVmpRsp == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Response message is null");
        return BP_E_PARAM;
    }
    VMP_OBJ_PTR<VMP_MEDIA_SETUP_FOR_IPC_MSG_S> pstObj(static_cast<VMP_MEDIA_SETUP_FOR_IPC_MSG_S *>(
        VMP_CreateMediaSetupForIpcMsg(OAG_Ctrl_GetModId(), nullptr, nullptr)));
    if (!pstObj) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to allocate memory");
        return BP_E_NOMEM;
    }
    BP_MSG_HEAD_S *pstOwnReq = pstObj->pstReqMsg;
    (void)VMP_CreateRspMsg(pstObj.get(), pstClient->pstVmpRsp);
    pstObj->stRspMediaAddr.SetCount(1);
    uint32_t u32Ret = VMP_Encode_Rsp(pstObj.get());
    if (u32Ret == BP_OK) {
        VMP_MEDIA_ADDR_S *pstAddr = pstObj->stRspMediaAddr.At(0);
        pstAddr->u8Kind = 3;
        pstAddr->u16Port = pstClient->u16Port;
        pstAddr->stAddr = pstClient->stAddr;
        memset(pstAddr->stAddr.au8Reserved, 0, sizeof(pstAddr->stAddr.au8Reserved));
        VMP_MEDIA_DESC_S *pstDesc = pstObj->stMediaDesc.Body();
        pstDesc->u32ParamALen = pstSess->u32ParamSet2Len;
        pstDesc->u32ParamBLen = pstSess->u32ParamSet1Len;
        memcpy(pstDesc->au8ParamA, pstSess->au8ParamSet2, sizeof(pstDesc->au8ParamA));
        memcpy(pstDesc->au8ParamB, pstSess->au8ParamSet1, sizeof(pstDesc->au8ParamB));
        pstDesc->u8VideoPt = pstSess->u8VideoPayloadType;
        pstDesc->u8AudioPt = pstSess->u8AudioPayloadType;
        pstDesc->au8Reserved[0] = pstSess->u8VideoEncoding; /* byte 2058 */
        pstDesc->au8Reserved[1] = pstSess->u8AudioPresent;  /* byte 2059 */
        pstClient->pstVmpRsp->u8Type = BP_MSG_TYPE_RSP_OK;
        pstClient->pstVmpRsp->u16Status = 0;
        u32Ret = BP_SendRespMsg(OAG_Ctrl_GetHandle(), pstClient->pstVmpRsp);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to SendResponse");
    } else {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Encode rsp msg fail, err is %u.", u32Ret);
    }
    BP_FreeMsgData(pstOwnReq);
    Rtsp_freeVmpResponseMsg(pstClient);
    return u32Ret;
}

/* ---- Answer and time-out handlers (client lock held) ---- */

uint32_t ProcDescribeResponseInDescribe(OAG_RTSP_CLIENT_S *pstClient)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess->enState != OAG_RTSP_STATE_DESCRIBE) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid status");
        return BP_E_GENERAL;
    }
    if (pstSess->u32StatusCode != 200) {
        /* A refusal that is not asked again ends the attempt: whoever asked
         * for the stream hears it now, as after a failed SETUP, and a
         * camera that serves again a moment later is tried again at once,
         * not after that request's own time-out. */
        const uint32_t u32Ret = Rtsp_describeErrResponse(pstClient);
        if (u32Ret != BP_OK)
            OAG_RTSPMgr_AnswerLost(pstClient, u32Ret);
        return BP_OK;
    }
    uint32_t u32Ret = Rtsp_describeResponse(pstClient);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to handle describe response");
        return SendResponseMsg(pstClient, u32Ret);
    }
    return Rtsp_setup(pstClient);
}

uint32_t ProcSetupResponseInSetupVideo(OAG_RTSP_CLIENT_S *pstClient)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess->enState != OAG_RTSP_STATE_SETUP_VIDEO) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTSP_E_SETUP_VIDEO, "Invalid status, %u != %d(OAG_RTSP_STATE_SETUP_VIDEO)",
                pstSess->enState, OAG_RTSP_STATE_SETUP_VIDEO);
        return OAG_RTSP_E_SETUP_VIDEO;
    }
    if (pstSess->u32StatusCode != 200) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTSP_E_SETUP_VIDEO, "Setup video response error(%u)[%s]", pstSess->u32StatusCode,
                pstSess->szVideoURL);
        return SendResponseMsg(pstClient, OAG_RTSP_E_SETUP_VIDEO);
    }
    Rtsp_parseVideoInterleaved(pstClient);
    if (pstSess->u32NeedSetupAudio == 1 && pstSess->u32RequestAudio == 1)
        return Rtsp_setupAudio(pstClient);
    return SendSetupLiveResponse(pstClient);
}

uint32_t ProcSetupResponseInSetupAudio(OAG_RTSP_CLIENT_S *pstClient)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess->enState != OAG_RTSP_STATE_SETUP_AUDIO) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTSP_E_SETUP_AUDIO, "Invalid status, %u != %d(OAG_RTSP_STATE_SETUP_VIDEO)",
                pstSess->enState, OAG_RTSP_STATE_SETUP_VIDEO);
        return OAG_RTSP_E_SETUP_AUDIO;
    }
    if (pstSess->u32StatusCode != 200) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTSP_E_SETUP_AUDIO, "Setup audio response error(%u)[%s]", pstSess->u32StatusCode,
                pstSess->szAudioURL);
        return SendResponseMsg(pstClient, OAG_RTSP_E_SETUP_AUDIO);
    }
    Rtsp_parseAudioInterleaved(pstClient);
    if (pstClient->pfnSetupDone != nullptr) {
        if (pstClient->pfnSetupDone(pstClient->u32SetupArg) != 0) {
            OAG_LOG(BP_LOG_ERROR, OAG_RTSP_E_SETUP_AUDIO, "Failed to handle setup audio by callback");
            return SendResponseMsg(pstClient, OAG_RTSP_E_SETUP_AUDIO);
        }
        return BP_OK;
    }
    return SendSetupLiveResponse(pstClient);
}

uint32_t ProcStartResponseInStart(OAG_RTSP_CLIENT_S *pstClient)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess->enState != OAG_RTSP_STATE_PLAY) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid status, %u != %d(OAG_RTSP_STATE_SETUP_VIDEO)", pstSess->enState,
                OAG_RTSP_STATE_SETUP_VIDEO);
        return BP_E_GENERAL;
    }
    if (pstSess->u32StatusCode == 503)
        return SendResponseMsg(pstClient, OAG_RTSP_E_PLAY_BUSY);
    if (pstSess->u32StatusCode != 200) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Play response error(%u)[%s]", pstSess->u32StatusCode,
                pstSess->szSessionURL);
        return SendResponseMsg(pstClient, BP_E_GENERAL);
    }
    if (Rtsp_playResponse(pstClient) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to handle play response");
        return SendResponseMsg(pstClient, BP_E_GENERAL);
    }
    pstClient->u64PlayTime = BP_GetMilliSecTime();
    if (pstClient->pfnPlayDone != nullptr) {
        uint32_t u32Ret = pstClient->pfnPlayDone(pstClient->u32PlayArg);
        if (u32Ret != 0) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to handle play response");
            return u32Ret;
        }
    }
    return SendResponseMsg(pstClient, BP_OK);
}

uint32_t ProcResponseInTeardown(OAG_RTSP_CLIENT_S *)
{
    return BP_OK;
}

uint32_t ProcTimeOut(OAG_RTSP_CLIENT_S *pstClient)
{
    (void)Rtsp_tearDown(pstClient);
    OAG_RTSPMgr_AnswerLost(pstClient, BP_E_TIMEOUT);
    return BP_OK;
}

/* A DESCRIBE nobody answered: no session to tear down. */
uint32_t ProcDescribeTimeOut(OAG_RTSP_CLIENT_S *pstClient)
{
    OAG_RTSPMgr_AnswerLost(pstClient, BP_E_TIMEOUT);
    return BP_OK;
}

using HandlerPF = uint32_t (*)(OAG_RTSP_CLIENT_S *);
constexpr uint32_t kEventTimeOut = 7;

/* [state][0]: answer handler, [state][1]: time-out handler. */
const HandlerPF g_apfnHandlers[8][2] = {
    {nullptr, nullptr},
    {ProcDescribeResponseInDescribe, ProcDescribeTimeOut},
    {ProcSetupResponseInSetupVideo, ProcTimeOut},
    {ProcSetupResponseInSetupAudio, ProcTimeOut},
    {ProcStartResponseInStart, ProcTimeOut},
    {nullptr, nullptr},
    {ProcResponseInTeardown, nullptr},
    {nullptr, nullptr},
};

} // namespace

void OAG_RTSPMgr_AnswerLost(OAG_RTSP_CLIENT_S *pstClient, uint32_t u32Status)
{
    if (pstClient->pstVmpRsp == nullptr)
        return; /* nothing waits (a talk's or a replay's own steps, or answered) */
    (void)SendResponseMsg(pstClient, u32Status);
    Rtsp_FreePending(pstClient);
    if (pstClient->u8StreamType == 0 && pstClient->pfnSetupDone == nullptr)
        OAG_Mgr_CameraLost(pstClient->stResCode.u8MappingChlIndex);
}

namespace {

/* ---- Jobs (manager thread) ---- */

void ProcTimeOutJob(uint32_t u32TimerId)
{
    auto fnOwns = [u32TimerId](OAG_RTSP_CLIENT_S *pstClient) {
        for (OAG_RTSP_MSG_CB_S *pstCb = pstClient->stPending.pstNext; pstCb != &pstClient->stPending;
             pstCb = pstCb->pstNext) {
            if (pstCb->u32TimerId == u32TimerId)
                return true;
        }
        return false;
    };
    (void)WithClient(fnOwns, [u32TimerId](OAG_RTSP_CLIENT_S *pstClient) {
        OAG_RTSP_MSG_CB_S *pstCb = pstClient->stPending.pstNext;
        while (pstCb->u32TimerId != u32TimerId)
            pstCb = pstCb->pstNext;
        pstCb->pstPrev->pstNext = pstCb->pstNext;
        pstCb->pstNext->pstPrev = pstCb->pstPrev;
        (void)BP_TMR_Unregist(OAG_Common_GetHandle(), pstCb->u32TimerId);
        if (pstCb->pfnRsp == nullptr && pstCb->u8Method <= OAG_RTSP_METHOD_TEARDOWN &&
            pstClient->m_poSession != nullptr)
            (void)OAG_RTSPMgr_ProcEvent(pstClient, kEventTimeOut);
        BP_MEM_FreeEx(&pstCb, __FILE__, __LINE__);
    });
}

/* One tick of the client's keep-alive timer, whose period follows the
 * camera's session time-out (client lock held). */
uint32_t KeepAliveTick(OAG_RTSP_CLIENT_S *pstClient)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    if (pstSess == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input parameter: session is null.");
        return BP_E_PARAM;
    }
    if (pstSess->enState != OAG_RTSP_STATE_SETUP_AUDIO && pstSess->enState != OAG_RTSP_STATE_PLAY) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to keeplive, %u.", pstSess->enState);
        return BP_E_GENERAL;
    }
    if (pstSess->bClosed != 0)
        return BP_E_FAILED; /* dropped: its owner learns it from the media's end */
    uint32_t u32Ret = pstClient->u16KeepAliveKind == 1 ? Rtsp_setParameter(pstClient) : Rtsp_options(pstClient);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to keeplive, sessionId:%s.%s, KeepLiveType is %u",
                pstSess->szVideoSessionId, pstSess->szAudioSessionId, pstClient->u16KeepAliveKind);
    return u32Ret;
}

/* RTSP text the driver found on a handed-over socket. */
void ProcText(int32_t s32Fd, const std::string &strText)
{
    (void)WithClient(
        [s32Fd](OAG_RTSP_CLIENT_S *pst) {
            return pst->bHandedOver && pst->m_poSession != nullptr && pst->m_poSession->s32Fd == s32Fd;
        },
        [&strText](OAG_RTSP_CLIENT_S *pst) {
            (void)Rtsp_ResponseProc(pst, strText.data(), static_cast<uint32_t>(strText.size()));
        });
}

void RunJob(MgrJob &stJob)
{
    switch (stJob.enKind) {
    case JOB_TIMEOUT:
        ProcTimeOutJob(stJob.u32TimerId);
        break;
    case JOB_KEEPALIVE:
        /* a client deleted after its tick was queued is not in the list */
        (void)WithClient([&stJob](OAG_RTSP_CLIENT_S *pst) { return pst == stJob.pstClient; },
                         [](OAG_RTSP_CLIENT_S *pst) { (void)KeepAliveTick(pst); });
        break;
    case JOB_TEXT:
        ProcText(stJob.s32Fd, stJob.strText);
        break;
    }
}

/* One event of a watched socket: the queued output is written when there
 * is room, and at most one read is handed to the session, so a camera that
 * sends without pause gets its turn like the others (the socket is watched
 * level-triggered). */
void ProcSocket(uint64_t u64Id, uint32_t u32Events)
{
    (void)WithClient([u64Id](OAG_RTSP_CLIENT_S *pst) { return pst->u64MgrId == u64Id; },
                     [u32Events](OAG_RTSP_CLIENT_S *pst) {
                         OAG_RTSP_SESSION_S *pstSess = pst->m_poSession;
                         if (pstSess == nullptr || pstSess->bClosed != 0)
                             return;
                         /* a connection lost before PLAY's answer: the worker,
                          * still waiting, learns it now, not at its time-out */
                         if ((u32Events & EPOLLOUT) != 0 && Rtsp_FlushOut(pst) != BP_OK) {
                             if (!pst->bHandedOver)
                                 OAG_RTSPMgr_AnswerLost(pst, OAG_E_DEV_UNREACHABLE);
                             return;
                         }
                         if (pst->bHandedOver) {
                             /* the driver reads; an error or hang-up ends the watch */
                             if ((u32Events & (EPOLLERR | EPOLLHUP)) != 0)
                                 Rtsp_DropConn(pst, "the connection failed");
                             return;
                         }
                         if ((u32Events & (EPOLLIN | EPOLLERR | EPOLLHUP)) == 0)
                             return;
                         char acBuf[OAG_RTSP_READ_LEN];
                         ssize_t lLen;
                         do {
                             lLen = read(pstSess->s32Fd, acBuf, sizeof(acBuf));
                         } while (lLen < 0 && errno == EINTR);
                         if (lLen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                             return;
                         if (lLen <= 0) {
                             Rtsp_DropConn(pst, lLen == 0 ? "the camera closed it" : "the read failed");
                             OAG_RTSPMgr_AnswerLost(pst, OAG_E_DEV_UNREACHABLE);
                             return;
                         }
                         (void)Rtsp_ResponseProc(pst, acBuf, static_cast<uint32_t>(lLen));
                     });
}

void *MgrThread(void *)
{
    OAG_RTSP_MGR_S &stMgr = RtspMgr();
    while (stMgr.u32Running == 1) {
        for (;;) {
            MgrJob stJob;
            {
                std::lock_guard<std::mutex> lk(stMgr.mtxQueue);
                if (stMgr.dqJobs.empty())
                    break;
                stJob = std::move(stMgr.dqJobs.front());
                stMgr.dqJobs.pop_front();
                if (stJob.enKind == JOB_TEXT) {
                    auto it = stMgr.mapTextBytes.find(stJob.s32Fd);
                    if (it != stMgr.mapTextBytes.end() && (it->second -= stJob.strText.size() + kTextJobCost) == 0)
                        stMgr.mapTextBytes.erase(it);
                }
            }
            RunJob(stJob);
        }
        struct epoll_event astEv[20];
        int s32Num = epoll_wait(stMgr.s32Epoll, astEv, 20, 10);
        if (s32Num < 0) {
            if (errno != EINTR)
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "epoll_wait is error");
            continue;
        }
        for (int i = 0; i < s32Num; i++)
            ProcSocket(astEv[i].data.u64, astEv[i].events);
    }
    return nullptr;
}

/* Queues a text for the manager; false once the socket's share of the
 * queue is used up (the driver then stops reading it and shuts it). */
bool DriverTextHook(int32_t s32Fd, const char *pcText, size_t ulLen, void *)
{
    OAG_RTSP_MGR_S &stMgr = RtspMgr();
    std::lock_guard<std::mutex> lk(stMgr.mtxQueue);
    size_t &ulQueued = stMgr.mapTextBytes[s32Fd];
    if (ulQueued + ulLen + kTextJobCost > OAG_RTSP_TEXT_QUEUE_MAX) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Rtsp text of fd %d comes faster than it is handled, connection closed",
                s32Fd);
        if (ulQueued == 0)
            stMgr.mapTextBytes.erase(s32Fd);
        return false;
    }
    ulQueued += ulLen + kTextJobCost;
    stMgr.dqJobs.push_back(MgrJob{JOB_TEXT, nullptr, 0, s32Fd, std::string(pcText, ulLen)});
    return true;
}

/* Takes the queued jobs of a deleted client and of its socket out of the
 * queue (its socket number may come back with another connection). */
void PurgeJobs(const OAG_RTSP_CLIENT_S *pstClient, int32_t s32Fd)
{
    OAG_RTSP_MGR_S &stMgr = RtspMgr();
    std::lock_guard<std::mutex> lk(stMgr.mtxQueue);
    std::erase_if(stMgr.dqJobs, [&](const MgrJob &st) {
        return (st.enKind == JOB_KEEPALIVE && st.pstClient == pstClient) ||
               (s32Fd >= 0 && st.enKind == JOB_TEXT && st.s32Fd == s32Fd);
    });
    if (s32Fd >= 0)
        stMgr.mapTextBytes.erase(s32Fd);
}

} // namespace

uint32_t OAG_RTSPMgr_Init()
{
    OAG_RTSP_MGR_S &stMgr = RtspMgr();
    if (stMgr.u32Running == 1)
        return BP_OK; /* one manager for the process */
    stMgr.s32Epoll = epoll_create(256);
    if (stMgr.s32Epoll < 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create epoll");
        return BP_E_GENERAL;
    }
    stMgr.u32Running = 1;
    DRV_SDSetTextHook(DriverTextHook, nullptr);
    if (BP_thr_create(MgrThread, nullptr) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create thread");
        stMgr.u32Running = 0;
        return BP_E_GENERAL;
    }
    return BP_OK;
}

uint32_t OAG_RTSPMgr_AddRtspClient(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return BP_E_PARAM;
    }
    OAG_RTSP_MGR_S &stMgr = RtspMgr();
    std::lock_guard<std::mutex> lkList(stMgr.mtxList);
    Lock lkClient(pstClient->mtxClient);
    if (pstClient->m_poSession == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid null input param");
        return BP_E_PARAM;
    }
    pstClient->u64AddTime = BP_GetMilliSecTime();
    pstClient->u64MgrId = ++stMgr.u64NextId;
    pstClient->u32EpollEvents = 0;
    stMgr.lstClient.push_front(pstClient);
    int32_t s32Fd = pstClient->m_poSession->s32Fd;
    int s32Flags = fcntl(s32Fd, F_GETFL);
    if (s32Flags < 0 || fcntl(s32Fd, F_SETFL, s32Flags | O_NONBLOCK) != 0)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to set fd to nonblock mode.");
    OAG_RTSPMgr_Watch(pstClient);
    if (pstClient->u32EpollEvents == 0) {
        stMgr.lstClient.remove(pstClient);
        return BP_E_GENERAL;
    }
    return BP_OK;
}

uint32_t OAG_RTSPMgr_DelRtspClient(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Input is invalid.");
        return BP_E_PARAM;
    }
    OAG_RTSP_MGR_S &stMgr = RtspMgr();
    int32_t s32Fd = -1;
    {
        /* after this block the manager cannot reach the client any more */
        std::unique_lock<std::mutex> lkList(stMgr.mtxList);
        Lock lkClient(pstClient->mtxClient);
        stMgr.lstClient.remove(pstClient);
        lkList.unlock();
        if (pstClient->m_poSession != nullptr) {
            s32Fd = pstClient->m_poSession->s32Fd;
            if (pstClient->u32EpollEvents != 0)
                (void)epoll_ctl(stMgr.s32Epoll, EPOLL_CTL_DEL, s32Fd, nullptr);
            Rtsp_DelSession(pstClient); /* the driver joins its reader: no text comes after */
        }
        Rtsp_FreePending(pstClient);
        pstClient->u32EpollEvents = 0;
        pstClient->bHandedOver = false;
    }
    PurgeJobs(pstClient, s32Fd);
    return BP_OK;
}

uint32_t OAG_RTSPMgr_AddTimeOut(uint32_t u32TimerId)
{
    return EnQueue(MgrJob{JOB_TIMEOUT, nullptr, u32TimerId, -1, {}});
}

uint32_t OAG_RTSPMgr_AddKeepAlive(OAG_RTSP_CLIENT_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    return EnQueue(MgrJob{JOB_KEEPALIVE, pstClient, 0, -1, {}});
}

void OAG_RTSPMgr_HandOver(OAG_RTSP_CLIENT_S *pstClient)
{
    Lock lkClient(pstClient->mtxClient);
    if (pstClient->m_poSession == nullptr || pstClient->bHandedOver)
        return;
    pstClient->bHandedOver = true;
    OAG_RTSPMgr_Watch(pstClient);
}

void OAG_RTSPMgr_Watch(OAG_RTSP_CLIENT_S *pstClient)
{
    OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
    uint32_t u32Want = 0;
    if (pstSess != nullptr && pstSess->bClosed == 0) {
        if (!pstClient->bHandedOver)
            u32Want |= EPOLLIN;
        if (pstSess->u32OutLen > 0)
            u32Want |= EPOLLOUT;
    }
    if (u32Want == pstClient->u32EpollEvents || pstSess == nullptr)
        return;
    struct epoll_event stEv = {};
    stEv.events = u32Want;
    stEv.data.u64 = pstClient->u64MgrId;
    int s32Op = pstClient->u32EpollEvents == 0 ? EPOLL_CTL_ADD : u32Want == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (epoll_ctl(RtspMgr().s32Epoll, s32Op, pstSess->s32Fd, &stEv) != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to epoll_ctl, fd=%d", pstSess->s32Fd);
        return;
    }
    pstClient->u32EpollEvents = u32Want;
}

uint32_t OAG_RTSPMgr_ProcEvent(OAG_RTSP_CLIENT_S *pstClient, uint32_t u32Event)
{
    Lock lkClient(pstClient->mtxClient);
    if (pstClient->m_poSession == nullptr)
        return BP_E_PARAM;
    uint32_t u32State = pstClient->m_poSession->enState;
    if (u32State > 7)
        return BP_OK;
    HandlerPF pfn = g_apfnHandlers[u32State][u32Event == kEventTimeOut ? 1 : 0];
    return pfn != nullptr ? pfn(pstClient) : BP_OK;
}

void OAG_RTSPMgr_Mt_DispClientList(uint32_t hMod, const void *)
{
    OAG_RTSP_MGR_S &stMgr = RtspMgr();
    BP_MtPrint(hMod, "\r\n %-20s%-12s%-12s%-12s%-12s%-12s", "IP", "Port", "Type", "Status", "Time(ms)", "URI");
    std::lock_guard<std::mutex> lk(stMgr.mtxList);
    for (OAG_RTSP_CLIENT_S *pstClient : stMgr.lstClient) {
        char szAddr[33] = {};
        BP_ADDR_S stAddr = pstClient->stAddr;
        memset(stAddr.au8Reserved, 0, sizeof(stAddr.au8Reserved));
        (void)BP_inet_ntop(&stAddr, szAddr, sizeof(szAddr));
        OAG_RTSP_SESSION_S *pstSess = pstClient->m_poSession;
        uint64_t u64Time = pstClient->u64PlayTime == 0 ? 0 : pstClient->u64PlayTime - pstClient->u64AddTime;
        BP_MtPrint(hMod, "\r\n %-20s%-12u%-12s%-12u%-12llu%-12s", szAddr, pstClient->u16Port,
                   pstClient->u32Transport != 0 ? "TCP" : "UDP", pstSess != nullptr ? pstSess->enState : 255u,
                   static_cast<unsigned long long>(u64Time), pstSess != nullptr ? pstSess->szSessionURL : "null");
    }
}
