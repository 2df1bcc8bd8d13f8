/*
 * Alarm e-mail jobs: a fixed pool of job nodes moving between the free
 * queue and the ready queue, and one worker thread per video channel that
 * builds and sends each job's mail (4 tries in all).
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/net/net_email.h"
#include "src/net/net_internal.h"
#include "src/vmp_msg/vmp_msg_net_service.h"

namespace {

constexpr uint32_t kAlarmTimeoutSec = 15;
constexpr uint32_t kResends = 3;

struct EMAIL_PIC_S {
    uint32_t u32Time = 0;
    std::vector<uint8_t> vecData; /* private copy of the JPEG */
};

/* EMAIL_MSG_NODE_S: what one job carries. */
struct EMAIL_MSG_NODE_S {
    EMAIL_ALARM_TEXT_S stText;
    uint32_t u32Wait = 0; /* 1: waiting for pictures */
    uint32_t u32TaskID = 0;
    uint32_t u32Countdown = 0;
    EMAIL_PIC_S astPic[3];
};

struct EMAIL_MSG_QUEUE_S {
    std::mutex mtx;
    std::list<EMAIL_MSG_NODE_S *> lst;
};

struct EMAIL_POOL_S {
    std::vector<std::unique_ptr<EMAIL_MSG_NODE_S>> vecNodes;
    EMAIL_MSG_QUEUE_S stFree;
    EMAIL_MSG_QUEUE_S stTask;
    std::counting_semaphore<> semTask{0};
    std::atomic<bool> bStop{false};
    std::vector<std::thread> vecWorkers;
};
std::unique_ptr<EMAIL_POOL_S> g_pPool;

void __MsgQueueAddTail(EMAIL_MSG_QUEUE_S &q, EMAIL_MSG_NODE_S *pst)
{
    std::lock_guard<std::mutex> lk(q.mtx);
    q.lst.push_back(pst);
}

/* The first node not waiting for pictures, unlinked; nullptr for none. */
EMAIL_MSG_NODE_S *__MsgQueueGetFront(EMAIL_MSG_QUEUE_S &q)
{
    std::lock_guard<std::mutex> lk(q.mtx);
    for (auto it = q.lst.begin(); it != q.lst.end(); ++it)
        if ((*it)->u32Wait != 1) {
            EMAIL_MSG_NODE_S *pst = *it;
            q.lst.erase(it);
            return pst;
        }
    return nullptr;
}

EMAIL_ALARM_TEXT_S TextOf(const VMP_EMAIL_ALARM_S &st)
{
    auto Cut = [](const char *psz, size_t ulWidth) { return std::string(psz, strnlen(psz, ulWidth - 1)); };
    EMAIL_ALARM_TEXT_S stText;
    stText.u32Language = st.u16Language;
    stText.u32AlarmType = st.u16AlarmType;
    stText.u32AlarmTime = st.u32AlarmTime;
    stText.strDevName = Cut(st.szDevName, sizeof(st.szDevName));
    stText.strDevSerial = Cut(st.szDevSerial, sizeof(st.szDevSerial));
    stText.strChlName = Cut(st.szChlName, sizeof(st.szChlName));
    stText.strChlDesc = Cut(st.szChlLabel, sizeof(st.szChlLabel));
    return stText;
}

/* __LinkEmailUploadAttachment: 0, 102, 100 or 112. */
uint32_t __LinkEmailUploadAttachment(const CFG_EMAIL_S &stCfg, const EMAIL_MSG_NODE_S &stJob)
{
    bool bAnyPic = false;
    for (const EMAIL_PIC_S &st : stJob.astPic)
        bAnyPic = bAnyPic || !st.vecData.empty();
    if (stJob.stText.bPicture && !bAnyPic)
        return BP_E_PARAM;
    if (Email_CheckSender(stCfg) != BP_OK)
        return BP_E_PARAM;
    std::string strBody, strSubject;
    if (__Generate_AlarmEmailBody(stJob.stText, &strBody, &strSubject) != BP_OK)
        return BP_E_FAILED;
    std::unique_ptr<EMAIL_OBJ_S, void (*)(EMAIL_OBJ_S *)> pMail(Email_Create(&stCfg, strSubject.c_str()),
                                                                 Email_Destroy);
    if (pMail == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to Email_Create");
        return BP_E_FAILED;
    }
    Email_AddCfgRecipients(pMail.get(), &stCfg);
    Email_AddHeader(pMail.get(), "X-Mailer: NVR");
    Email_AddHeader(pMail.get(), "X-Priority: 1");
    Email_AddBody(pMail.get(), nullptr, strBody.data(), static_cast<uint32_t>(strBody.size()));
    std::vector<std::string> vecNames;
    vecNames.reserve(3);
    if (stJob.stText.bPicture)
        for (const EMAIL_PIC_S &st : stJob.astPic)
            if (!st.vecData.empty()) {
                vecNames.push_back(__Email_GetPicName(st.u32Time, stJob.stText.strSnapChl.c_str()));
                Email_AddPicAttachment(pMail.get(), st.vecData.data(), static_cast<uint32_t>(st.vecData.size()),
                                       vecNames.back().c_str(), nullptr);
            }
    const uint32_t u32Ret = Email_Send(pMail.get(), &stCfg, kAlarmTimeoutSec);
    if (u32Ret != 0) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to Email_Send Alarm err=%d", static_cast<int>(u32Ret));
        return BP_E_GENERAL;
    }
    return BP_OK;
}

void Email_UploadWorkThreadPool(EMAIL_POOL_S *pstPool)
{
    while (!pstPool->bStop.load()) {
        (void)pstPool->semTask.try_acquire_for(std::chrono::seconds(1));
        EMAIL_MSG_NODE_S *pst = __MsgQueueGetFront(pstPool->stTask);
        if (pst == nullptr)
            continue;
        const CFG_EMAIL_S stCfg = Email_SettingsCopy(nullptr);
        if (__LinkEmailUploadAttachment(stCfg, *pst) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send alarm Email");
            for (uint32_t u = 1; u <= kResends && !pstPool->bStop.load(); ++u) {
                if (__LinkEmailUploadAttachment(stCfg, *pst) == BP_OK)
                    break;
                NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Resend alarm Email, ResendTime=%u", u);
            }
        }
        *pst = EMAIL_MSG_NODE_S{};
        __MsgQueueAddTail(pstPool->stFree, pst);
    }
}

} // namespace

uint32_t Email_JobPoolStart()
{
    Email_JobPoolStop();
    const uint32_t u32Chls = (DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM()) & 0xFFFF;
    auto pPool = std::make_unique<EMAIL_POOL_S>();
    for (uint32_t u = 0; u < 3 * u32Chls; ++u) {
        pPool->vecNodes.push_back(std::make_unique<EMAIL_MSG_NODE_S>());
        pPool->stFree.lst.push_back(pPool->vecNodes.back().get());
    }
    g_pPool = std::move(pPool);
    for (uint32_t u = 0; u < u32Chls; ++u) {
        try {
            g_pPool->vecWorkers.emplace_back(Email_UploadWorkThreadPool, g_pPool.get());
        } catch (const std::system_error &) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_thr_create. err is %u", BP_E_GENERAL);
            return BP_E_GENERAL;
        }
    }
    return BP_OK;
}

void Email_JobPoolStop()
{
    if (g_pPool == nullptr)
        return;
    g_pPool->bStop = true;
    for (std::thread &th : g_pPool->vecWorkers)
        th.join();
    g_pPool.reset();
}

uint32_t Email_AlarmUploadEmail(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_EMAIL_ALARM_UPLOAD_INNER_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_DecodeReq(pstObj, &pst, "Failed to decode_req.");
    if (u32Ret != BP_OK)
        return u32Ret; /* not answered */
    uint32_t u32Switch = 0;
    (void)Email_SettingsCopy(&u32Switch);
    if (u32Switch == 0 || g_pPool == nullptr) {
        Email_SendRsp(pst, BP_OK);
        return BP_OK;
    }
    EMAIL_MSG_NODE_S *pstNode = __MsgQueueGetFront(g_pPool->stFree);
    if (pstNode == nullptr) {
        u32Ret = BP_E_NOMEM;
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed __MsgQueueGetFront. err is %u", u32Ret);
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to __Email_LinkEmailWithoutGrab. err is %u", u32Ret);
        Email_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    pstNode->stText = TextOf(*pst->stAlarm.Body());
    __MsgQueueAddTail(g_pPool->stTask, pstNode);
    g_pPool->semTask.release();
    Email_SendRsp(pst, BP_OK);
    return BP_OK;
}
