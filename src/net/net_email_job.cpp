/*
 * Alarm e-mail jobs: a fixed pool of job nodes moving between the free
 * queue and the ready queue, and one worker thread per video channel that
 * builds and sends each job's mail (4 tries in all). A picture job waits
 * in the free queue (wait state 1) for the pictures of its capture task:
 * the driver's thread stores them through the picture callback, the 1 s
 * timer ends the wait. Capture start with its task id, and a picture's
 * lookup with its store, each happen under one hold of the free-queue
 * lock, so a picture that comes at once is never refused.
 */
#include <algorithm>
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
#include "platform/drv/drv_snap.h"
#include "platform/drv/drv_vcap.h"
#include "platform/sys/sys_clock.h"
#include "src/net/net_email.h"
#include "src/net/net_internal.h"
#include "src/linkage/linkage.h"
#include "src/vmp_msg/vmp_msg_net_service.h"

namespace {

// Turns alarm messages into mails sent in the background. An alarm fills a free node with its own
// copy of the texts and hands it to the workers, signalled by a semaphore; picture jobs are
// started beside it and reach the same workers when their pictures are complete or their time is
// up. Nodes belong to the pool and the queues hold bare pointers, so a node taken off a queue is
// used by one thread until it is queued again. The two queue locks are never held together.
constexpr uint32_t kAlarmTimeoutSec = 15;
constexpr uint32_t kResends = 3;
// Must equal the length of astPic: a job counts as complete when each slot is filled, so asking
// for fewer would make it wait for its deadline.
constexpr uint32_t kGrabPics = 3;
constexpr uint32_t kWaitTickMs = 1000;

// An empty vecData marks a free slot; the picture callback fills the slots in order of arrival.
struct EMAIL_PIC_S {
    uint32_t u32Time = 0;
    std::vector<uint8_t> vecData; /* private copy of the JPEG */
};

/* EMAIL_MSG_NODE_S: what one job carries. */
struct EMAIL_MSG_NODE_S {
    EMAIL_ALARM_TEXT_S stText;
    uint32_t u32Wait = 0; /* 1: waiting for pictures */
    // The driver's task id, by which a picture finds its job; 0 means no capture was started.
    uint32_t u32TaskID = 0;
    uint64_t u64WaitEndMs = 0; /* platform time the picture wait ends */
    EMAIL_PIC_S astPic[3];
};

struct EMAIL_MSG_QUEUE_S {
    std::mutex mtx;
    std::list<EMAIL_MSG_NODE_S *> lst;
};

struct EMAIL_POOL_S {
    // Owns the nodes for the pool's whole life; the lists only link them, so erasing from a list
    // frees no node.
    std::vector<std::unique_ptr<EMAIL_MSG_NODE_S>> vecNodes;
    EMAIL_MSG_QUEUE_S stFree;
    EMAIL_MSG_QUEUE_S stTask;
    std::counting_semaphore<> semTask{0};
    std::atomic<bool> bStop{false};
    std::vector<std::thread> vecWorkers;
    std::atomic<uint32_t> u32TimerId{0}; /* picture wait; 0: not running */
};
/* The driver's thread reaches the pool through the picture callback at any
 * time: it holds a reference while it works. */
std::mutex g_mtxPool;
std::shared_ptr<EMAIL_POOL_S> g_pPool;

std::shared_ptr<EMAIL_POOL_S> PoolRef()
{
    // The copy keeps the pool alive even when Email_JobPoolStop unpublishes it meanwhile; nullptr
    // when no pool runs.
    std::lock_guard<std::mutex> lk(g_mtxPool);
    return g_pPool;
}

void __MsgQueueAddTail(EMAIL_MSG_QUEUE_S &q, EMAIL_MSG_NODE_S *pst)
{
    std::lock_guard<std::mutex> lk(q.mtx);
    q.lst.push_back(pst);
}

/* The first node not waiting for pictures, unlinked; nullptr for none. */
EMAIL_MSG_NODE_S *__MsgQueueGetFront(EMAIL_MSG_QUEUE_S &q)
{
    std::lock_guard<std::mutex> lk(q.mtx);
    // On the free queue this passes over picture jobs still waiting; on the ready queue u32Wait is
    // already 0, so the oldest job comes first.
    for (auto it = q.lst.begin(); it != q.lst.end(); ++it)
        if ((*it)->u32Wait != 1) {
            EMAIL_MSG_NODE_S *pst = *it;
            q.lst.erase(it);
            return pst;
        }
    return nullptr;
}

EMAIL_ALARM_TEXT_S AlarmTextOf(const VMP_EMAIL_ALARM_S &st)
{
    // Stops at a NUL or one short of the width, so a field without a NUL is not read past: 64
    // bytes give at most 63 characters.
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
uint32_t __LinkEmailUploadAttachment(const CFG_EMAIL_S &stCfg, const EMAIL_MSG_NODE_S &stJob,
                                     const std::atomic<bool> &bStop)
{
    bool bAnyPic = false;
    for (const EMAIL_PIC_S &st : stJob.astPic)
        bAnyPic = bAnyPic || !st.vecData.empty();
    // A capture that delivered nothing sends no mail; the alarm's text has a job of its own.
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
    // Room for all three names up front: growing would move the strings, and the c_str pointers
    // already handed to the mail would dangle.
    vecNames.reserve(3);
    if (stJob.stText.bPicture)
        for (const EMAIL_PIC_S &st : stJob.astPic)
            if (!st.vecData.empty()) {
                vecNames.push_back(__Email_GetPicName(st.u32Time, stJob.stText.strSnapChl.c_str()));
                Email_AddPicAttachment(pMail.get(), st.vecData.data(), static_cast<uint32_t>(st.vecData.size()),
                                       vecNames.back().c_str(), nullptr);
            }
    // The stop flag lets Email_JobPoolStop end a transfer in progress instead of waiting out the
    // timeout.
    const uint32_t u32Ret = Email_Send(pMail.get(), &stCfg, kAlarmTimeoutSec, &bStop);
    if (u32Ret != 0) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to Email_Send Alarm err=%d", static_cast<int>(u32Ret));
        return BP_E_GENERAL;
    }
    return BP_OK;
}

/* __Email_TmrCallBack: every second; a waiting job whose wait is over
 * goes to the workers with the pictures it has. The wait is a deadline on
 * the platform clock rather than a count of ticks: a tick the platform
 * drops on a busy system must not stretch it. */
void __Email_TmrCallBack(uint32_t, void *)
{
    std::shared_ptr<EMAIL_POOL_S> pPool = PoolRef();
    if (pPool == nullptr)
        return;
    std::vector<EMAIL_MSG_NODE_S *> vecDone;
    bool bPending = false;
    {
        std::lock_guard<std::mutex> lk(pPool->stFree.mtx);
        for (auto it = pPool->stFree.lst.begin(); it != pPool->stFree.lst.end();) {
            EMAIL_MSG_NODE_S *pst = *it;
            if (pst->u32TaskID == 0 || pst->u32Wait != 1) {
                ++it;
                continue;
            }
            if (SYS_ClockMonoMs() < pst->u64WaitEndMs) {
                bPending = true;
                ++it;
                continue;
            }
            NET_LOG(BP_LOG_NOTICE, BP_OK, "EmailLinkGrab TimeOut:szChlIdDesc=%s, u32TaskID=%u.",
                    pst->stText.strChlDesc.c_str(), pst->u32TaskID);
            it = pPool->stFree.lst.erase(it);
            vecDone.push_back(pst);
        }
    }
    for (EMAIL_MSG_NODE_S *pst : vecDone) {
        // Cleared before queuing, since __MsgQueueGetFront passes over nodes with 1 and no worker
        // would ever take the job.
        pst->u32Wait = 0;
        __MsgQueueAddTail(pPool->stTask, pst);
        pPool->semTask.release();
    }
    if (!bPending) {
        // With no job waiting the timer removes itself. exchange gives the id to one taker, here
        // or in Email_JobPoolStop, so it is unregistered once; the 0 left behind lets a later
        // picture job register a new timer.
        const uint32_t u32Id = pPool->u32TimerId.exchange(0);
        if (u32Id != 0)
            (void)BP_TMR_Unregist(NET_ModHandle(), u32Id);
    }
}

/* __Email_StartGrab: 3 pictures of channel index u32Idx for the job; the
 * task id, or 0 after a logged failure. */
uint32_t __Email_StartGrab(uint32_t u32Idx, uint32_t u32IntervalSec)
{
    DRV_SNAP_GRAB_PARA_S st{};
    st.u32ChlId = DRV_SNAP_GRAB_CHL_BASE | (u32Idx & 0xFF);
    st.u64Type = DRV_SNAP_TYPE_LINK_MAIL;
    st.u32Width = 704;
    st.u32Height = 576;
    st.u8Quality = 12;
    st.u32IntervalMs = u32IntervalSec * 1000;
    st.u32Word28 = kGrabPics;
    st.u32ChlNo = u32Idx + 1;
    st.u32Word44 = 1;
    st.u32Word48 = 1;
    const uint32_t u32Ret = DRV_SnapCtl(DRV_SNAP_START_GRAB, &st, sizeof(st));
    // The driver writes the task id back into st. An id of 0 is a failure even with BP_OK, because
    // 0 marks a node without a capture.
    if (u32Ret != BP_OK || st.u32TaskId == 0) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_SnapCtl err=%u", u32Ret);
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to __Email_StartGrab. u32Ret[%u]", u32Ret);
        return 0;
    }
    return st.u32TaskId;
}

/* __Email_LinkEmailWithGrab: one picture job per snapshot channel of the
 * alarm source's linkage rule. 0, 104 (no free job) or the rule's code. */
uint32_t __Email_LinkEmailWithGrab(EMAIL_POOL_S &stPool, const CFG_EMAIL_S &stCfg, const VMP_EMAIL_ALARM_S &stAlarm,
                                   const VMP_RES_CODE_S &stRes)
{
    CORE_LINKAGE_CFG_S stLink{};
    uint32_t u32Ret = CORE_LinkageInit(&stLink.stRule);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to init Link Rule ret[%u].", u32Ret);
        return u32Ret;
    }
    // Set up only after a successful init, so CORE_LinkageDeInit runs on every later return but
    // not after a failed init. It gets the address of a stack object and must not outlive stLink.
    std::unique_ptr<LINK_RULE_S, void (*)(LINK_RULE_S *)> pRule(&stLink.stRule, CORE_LinkageDeInit);
    stLink.stResCode = stRes;
    stLink.stRule.u16AlarmType = stAlarm.u16AlarmType;
    /* LINK_GetActRule's read, straight from the store: the linkage library
     * is not on this library's link line. */
    if ((u32Ret = Cfg_Get(CFG_LINKAGE_CMD, &stLink)) == CFG_E_NOREC)
        u32Ret = LINK_E_NORULE;
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get Link Rule ret[%u].", u32Ret);
        return u32Ret;
    }
    if ((stLink.stRule.u16ActFlag & LINK_ACT_SNAP) == 0) {
        NET_LOG(BP_LOG_DETAIL, BP_OK, "Have not link snap.");
        return BP_OK;
    }
    const uint32_t u32Analog = DEV_GET_ACHANN_NUM();
    const uint32_t u32Chls = u32Analog + DEV_GET_DCHANN_NUM();
    EMAIL_MSG_NODE_S stJob;
    stJob.stText = AlarmTextOf(stAlarm);
    stJob.stText.bPicture = true;
    stJob.u32Wait = 1;
    // The second bound keeps the read inside the bitmap the rule came with. Channel index 37 is
    // bit 5 of word 1.
    for (uint32_t i = 0; i < u32Chls && i / 32 < stLink.stRule.u32ChlWords; i++) {
        if ((stLink.stRule.pu32SnapChlMap[i / 32] & (1u << (i % 32))) == 0)
            continue;
        char szChl[16];
        // Numbers run on from analog to digital channels: with 4 analog ones, index 3 gives "A4"
        // and index 4 gives "D5".
        snprintf(szChl, sizeof(szChl), "%c%u", i + 1 <= u32Analog ? 'A' : 'D', i + 1);
        stJob.stText.strSnapChl = szChl;
        {
            std::lock_guard<std::mutex> lk(stPool.stFree.mtx);
            // The node is filled in place and stays on the free queue, where the callback and the
            // timer look for it; u32Wait 1 keeps others from taking it.
            auto it = std::find_if(stPool.stFree.lst.begin(), stPool.stFree.lst.end(),
                                   [](const EMAIL_MSG_NODE_S *p) { return p->u32Wait != 1; });
            if (it == stPool.stFree.lst.end()) {
                NET_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to __MsgQueueUpdateFront.");
                return BP_E_NOMEM;
            }
            EMAIL_MSG_NODE_S &stNode = **it;
            stNode = stJob; /* pictures of the node's last job go */
            stNode.u32TaskID = __Email_StartGrab(i, stCfg.u16PicInterval);
            if (stNode.u32TaskID == 0) {
                // Makes the node free again; the other channels are still tried, and the failure
                // is only logged.
                stNode = EMAIL_MSG_NODE_S{};
                continue;
            }
            // Interval 2 gives 9 s: two gaps between three pictures and 5 s to spare. Set before
            // the lock is released, since the timer would take a deadline of 0 as passed.
            stNode.u64WaitEndMs = SYS_ClockMonoMs() + (2ull * stCfg.u16PicInterval + 5) * 1000;
        }
        // One timer serves all waiting jobs. When registering fails the id stays 0, so the next
        // channel tries again, and a job can still finish by receiving all its pictures.
        if (stPool.u32TimerId.load() == 0) {
            BP_TMR_S stTmr{BP_TMR_PERIODIC, kWaitTickMs, __Email_TmrCallBack, nullptr, 0};
            if ((u32Ret = BP_TMR_RegTimerProc(NET_ModHandle(), &stTmr)) != BP_OK)
                NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_TMR_RegTimerProc. err is %u", u32Ret);
            else
                stPool.u32TimerId = stTmr.u32TimerId;
        }
    }
    return BP_OK;
}

void Email_UploadWorkThreadPool(EMAIL_POOL_S *pstPool)
{
    while (!pstPool->bStop.load()) {
        (void)pstPool->semTask.try_acquire_for(std::chrono::seconds(1));
        // Looked at even when the acquire timed out, so the semaphore only shortens the wait; a
        // wake-up without a job just goes round again.
        EMAIL_MSG_NODE_S *pst = __MsgQueueGetFront(pstPool->stTask);
        if (pst == nullptr)
            continue;
        // One copy serves the first try and the resends; a change of settings counts from the next
        // job.
        const CFG_EMAIL_S stCfg = Email_SettingsCopy(nullptr);
        if (__LinkEmailUploadAttachment(stCfg, *pst, pstPool->bStop) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send alarm Email");
            for (uint32_t u = 1; u <= kResends && !pstPool->bStop.load(); ++u) {
                if (__LinkEmailUploadAttachment(stCfg, *pst, pstPool->bStop) == BP_OK)
                    break;
                NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Resend alarm Email, ResendTime=%u", u);
            }
        }
        *pst = EMAIL_MSG_NODE_S{};
        // Emptied first, because another thread may take the node the moment it is queued. This
        // also frees the pictures.
        __MsgQueueAddTail(pstPool->stFree, pst);
    }
}

} // namespace

uint32_t Email_JobPoolStart()
{
    Email_JobPoolStop();
    const uint32_t u32Chls = (DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM()) & 0xFFFF;
    auto pPool = std::make_shared<EMAIL_POOL_S>();
    // For 16 channels this makes 48 nodes and 16 workers. No lock is needed, as no other thread
    // knows the pool yet.
    for (uint32_t u = 0; u < 3 * u32Chls; ++u) {
        pPool->vecNodes.push_back(std::make_unique<EMAIL_MSG_NODE_S>());
        pPool->stFree.lst.push_back(pPool->vecNodes.back().get());
    }
    for (uint32_t u = 0; u < u32Chls; ++u) {
        try {
            pPool->vecWorkers.emplace_back(Email_UploadWorkThreadPool, pPool.get());
        } catch (const std::system_error &) {
            // The pool is still published with the workers that did start, so that
            // Email_JobPoolStop can join them; the return value tells of the shortfall.
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_thr_create. err is %u", BP_E_GENERAL);
            break;
        }
    }
    std::lock_guard<std::mutex> lk(g_mtxPool);
    g_pPool = std::move(pPool);
    return g_pPool->vecWorkers.size() == u32Chls ? static_cast<uint32_t>(BP_OK) : BP_E_GENERAL;
}

void Email_JobPoolStop()
{
    std::shared_ptr<EMAIL_POOL_S> pPool;
    {
        std::lock_guard<std::mutex> lk(g_mtxPool);
        // The move leaves g_pPool empty, so new callers find no pool, while this reference keeps
        // it alive until the workers are joined.
        pPool = std::move(g_pPool);
    }
    if (pPool == nullptr)
        return;
    const uint32_t u32Id = pPool->u32TimerId.exchange(0);
    if (u32Id != 0)
        (void)BP_TMR_Unregist(NET_ModHandle(), u32Id);
    /* Each worker is woken once and ends: an idle one at once, one in the
     * middle of a mail when its transfer is aborted. */
    pPool->bStop = true;
    pPool->semTask.release(static_cast<std::ptrdiff_t>(pPool->vecWorkers.size()));
    // Joined without g_mtxPool held, so callbacks are not blocked meanwhile. Jobs still queued are
    // dropped with the pool.
    for (std::thread &th : pPool->vecWorkers)
        th.join();
}

uint32_t NET_LinkGrabPollCallBack(const BP_GRAB_RESULT_S *pstResult)
{
    if (pstResult == nullptr || (pstResult->pu8Data == nullptr && pstResult->u32Len != 0))
        return BP_E_PARAM;
    std::shared_ptr<EMAIL_POOL_S> pPool = PoolRef();
    EMAIL_MSG_NODE_S *pstDone = nullptr;
    {
        // Declared ahead of the lookup so that the lock, taken only if there is a pool, lasts
        // until the picture is stored.
        std::unique_lock<std::mutex> lk;
        auto it = decltype(pPool->stFree.lst)::iterator{};
        if (pPool != nullptr) {
            lk = std::unique_lock<std::mutex>(pPool->stFree.mtx);
            it = std::find_if(pPool->stFree.lst.begin(), pPool->stFree.lst.end(), [&](const EMAIL_MSG_NODE_S *p) {
                return p->u32Wait == 1 && p->u32TaskID != 0 && p->u32TaskID == pstResult->u32TaskId;
            });
        }
        if (pPool == nullptr || it == pPool->stFree.lst.end()) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to __MsgGetQueueNodeByTskID");
            return BP_E_GENERAL;
        }
        EMAIL_MSG_NODE_S *pst = *it;
        auto itSlot = std::find_if(std::begin(pst->astPic), std::end(pst->astPic),
                                   [](const EMAIL_PIC_S &st) { return st.vecData.empty(); });
        if (itSlot != std::end(pst->astPic) && pstResult->u32Len != 0) {
            try {
                // The driver's buffer is copied. When memory runs out the job goes on waiting and
                // is passed on at its deadline with what it has.
                itSlot->vecData.assign(pstResult->pu8Data, pstResult->pu8Data + pstResult->u32Len);
            } catch (const std::bad_alloc &) {
                return BP_E_NOMEM;
            }
            itSlot->u32Time = static_cast<uint32_t>(SYS_ClockRealTimeSec());
        }
        // The last picture ends the wait at once instead of at the deadline.
        if (std::none_of(std::begin(pst->astPic), std::end(pst->astPic),
                         [](const EMAIL_PIC_S &st) { return st.vecData.empty(); })) {
            pPool->stFree.lst.erase(it);
            pst->u32Wait = 0;
            pstDone = pst;
        }
    }
    if (pstDone != nullptr) {
        __MsgQueueAddTail(pPool->stTask, pstDone);
        pPool->semTask.release();
    }
    return BP_OK;
}

uint32_t Email_AlarmUploadEmail(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_EMAIL_ALARM_UPLOAD_INNER_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_DecodeReq(pstObj, &pst);
    if (u32Ret != BP_OK)
        return u32Ret; /* not answered */
    uint32_t u32Switch = 0;
    const CFG_EMAIL_S stCfg = Email_SettingsCopy(&u32Switch);
    std::shared_ptr<EMAIL_POOL_S> pPool = PoolRef();
    if (u32Switch == 0 || pPool == nullptr) {
        Email_SendRsp(pst, BP_OK);
        return BP_OK;
    }
    // Tested before a node is taken; returning after that would leave the node on no queue.
    if (pst->stAlarm.Body() == nullptr) {
        Email_SendRsp(pst, BP_E_PARAM);
        return BP_E_PARAM;
    }
    EMAIL_MSG_NODE_S *pstNode = __MsgQueueGetFront(pPool->stFree);
    if (pstNode == nullptr) {
        u32Ret = BP_E_NOMEM;
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed __MsgQueueGetFront. err is %u", u32Ret);
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to __Email_LinkEmailWithoutGrab. err is %u", u32Ret);
        Email_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    // Only the text needs setting, as free nodes are new or were emptied: u32Wait 0 and bPicture
    // false make it a plain mail.
    pstNode->stText = AlarmTextOf(*pst->stAlarm.Body());
    __MsgQueueAddTail(pPool->stTask, pstNode);
    pPool->semTask.release();
    const uint16_t u16Type = pst->stAlarm.Body()->u16AlarmType;
    if (stCfg.u8AttachPic != 0 && DRV_DevSupportSnap() == 1 &&
        (u16Type == 1 || u16Type == 2 || u16Type == 4 || u16Type == 5)) {
        // The plain mail is already queued and is tried whatever happens here; the code only
        // shapes the reply.
        u32Ret = pst->stResCode.Body() == nullptr
                     ? static_cast<uint32_t>(BP_E_PARAM)
                     : __Email_LinkEmailWithGrab(*pPool, stCfg, *pst->stAlarm.Body(), *pst->stResCode.Body());
        if (u32Ret != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to __Email_LinkEmailWithoutGrab . err is %u", u32Ret);
    }
    Email_SendRsp(pst, u32Ret);
    return u32Ret;
}
