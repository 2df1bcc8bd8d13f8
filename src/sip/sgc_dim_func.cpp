/*
 * Start-up and intake of the camera side: its own stack of the SIP
 * adapter, the receive callback that only copies each message into the
 * DIM queue (registration, keep-alive, MANSCDP and the answers to the
 * camera side's own requests) or the DSM queue (media), and the two worker
 * threads that take them one at a time in arrival order.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_mod.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_res.h"
#include "src/frame/port_cfg.h"
#include "src/sip/sip_cfg_records.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_build.h"
#include "src/sip/ptm_fields.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sg_com.h"
#include "src/sip/sgc_main.h"
#include "src/sip/sgs_main.h"

// Carries a camera's SIP message from the stack's callback to its handler on another thread. A
// request from an unknown sender meets the gate first; SGC_SAIMsgProc then picks a queue, Push
// copies the message in, and that queue's Loop hands it to SGC_DIM_MsgProc or the media side. The
// module handle has to be set before SGC_Dim_Init and SGC_Init_SipServer, since both register
// under it. Each Worker has its own mutex for its queue and flags, while g_mtxConf covers the
// basic configuration and the handle. The hook table at the end lets the access layer command
// cameras by login id.
#define SGC_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

namespace {

// Guards g_stConf and g_hMod. It is not recursive, so code that holds it must not call
// SGC_GetModHandle or SGC_GetBasicConf.
std::mutex g_mtxConf;
SGC_BASIC_CONF_S g_stConf = {};
uint32_t g_hMod = 0;
// Id of the registered poll timer; 0 means there is none. SGC_Dim_Init sets it and SGC_Dim_Destroy
// puts it back to 0.
uint32_t g_u32PollTimer = 0;

/* One worker and its queue of private message copies. */
struct Worker {
    // Held for short queue and flag changes, not while a message is being handled, so the stack's
    // callback does not wait for a slow handler.
    std::mutex mtx;
    // Wakes the worker: a new message, a changed hold or a stop. Loop is its one waiter.
    std::condition_variable cv;
    std::deque<std::vector<uint8_t>> dq;
    // True while the worker should live. Loop leaves at the first check that finds it false, even
    // with messages still queued.
    bool bRun = false;
    // True while a message taken off the queue is being handled. Without it an empty queue would
    // look idle although the last message is still in work.
    bool bBusy = false;
    // Parks the worker while the queue goes on filling; a message already in work is finished
    // first.
    bool bHold = false;
    // Signalled after each handled message, for SGC_DIM_WaitIdle. It is separate from cv so that
    // the notify_one in Push cannot wake a waiter for idleness instead of the worker.
    std::condition_variable cvIdle;
    std::thread th;
};
Worker g_stDim;
Worker g_stDsm;

// Shared by both queues, so the two together write at most about one such line a second.
uint64_t g_u64DropLogMs = 0; /* rate limit of the full-queue log */

/* pszFull: the queue's own line when it is full. */
uint32_t Push(Worker &stW, const SAI_MSG_HEAD_S *pstMsg, const char *pszFull)
{
    {
        // A first look at the length, before any copy is made, so a full queue costs neither an
        // allocation nor a memcpy. The lock is dropped again before copying.
        std::lock_guard<std::mutex> lk(stW.mtx);
        if (stW.dq.size() >= SGC_DIM_QUEUE_MAX) {
            /* a flood must not flood the log too: once a second */
            const uint64_t u64Now = static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                    .count());
            // With the last line at 5000 ms, a drop at 5600 stays silent and one at 6000 is logged
            // and starts the next second.
            if (u64Now - g_u64DropLogMs >= 1000) {
                g_u64DropLogMs = u64Now;
                SGC_LOG(BP_LOG_SEVERE, BP_E_NOMEM, "%s", pszFull);
            }
            return BP_E_NOMEM;
        }
    }
    // A message is one flat block: the header followed by u32IELen bytes of elements. The length
    // must count both, or the handler would read elements past the end of the copy.
    const size_t ulLen = sizeof(SAI_MSG_HEAD_S) + pstMsg->u32IELen;
    std::vector<uint8_t> vec;
    // The vector reports a failed allocation by throwing. It is turned into a return code here so
    // that no exception runs through the stack that made the callback.
    try {
        vec.assign(reinterpret_cast<const uint8_t *>(pstMsg), reinterpret_cast<const uint8_t *>(pstMsg) + ulLen);
    } catch (const std::bad_alloc &) {
        SGC_LOG(BP_LOG_ERROR, BP_E_NOMEM, "malloc memory failed.");
        return BP_E_NOMEM;
    }
    std::lock_guard<std::mutex> lk(stW.mtx);
    // Looked at again because the lock was free during the copy and another thread may have taken
    // the last place. This keeps the queue from growing past SGC_DIM_QUEUE_MAX.
    if (stW.dq.size() >= SGC_DIM_QUEUE_MAX)
        return BP_E_NOMEM;
    stW.dq.push_back(std::move(vec));
    // One waiter sits on cv, so a single notification is enough.
    stW.cv.notify_one();
    return BP_OK;
}

uint32_t DsmMsgProc(const SAI_MSG_HEAD_S *pstMsg)
{
    return SGC_DSM_MsgProc(pstMsg);
}

// Thread body of a worker. It holds the mutex except while a handler runs, so Push can add
// messages meanwhile, and it takes them from the front, which keeps arrival order. The handler's
// return code is dropped; handlers log their own failures.
void Loop(Worker &stW, uint32_t (*pfnProc)(const SAI_MSG_HEAD_S *))
{
    std::unique_lock<std::mutex> lk(stW.mtx);
    for (;;) {
        // A stop is tested before the hold, so a held worker can still be ended. A wakeup without
        // cause merely tests the condition again.
        stW.cv.wait(lk, [&] { return !stW.bRun || (!stW.bHold && !stW.dq.empty()); });
        if (!stW.bRun)
            return;
        // The bytes are moved into a local that outlives the handler call, since the handler gets
        // a bare pointer into them.
        std::vector<uint8_t> vec = std::move(stW.dq.front());
        stW.dq.pop_front();
        // Set before the lock is released. Otherwise SGC_DIM_WaitIdle could see an empty queue and
        // no work in the gap before the handler starts.
        stW.bBusy = true;
        lk.unlock();
        (void)pfnProc(reinterpret_cast<const SAI_MSG_HEAD_S *>(vec.data()));
        lk.lock();
        stW.bBusy = false;
        stW.cvIdle.notify_all();
    }
}

// Ends a worker and drops what it had not yet handled. It can be called for a worker whose thread
// was not started, and a second time. It must not run on the worker's own thread, because a thread
// cannot join itself.
void Stop(Worker &stW)
{
    {
        std::lock_guard<std::mutex> lk(stW.mtx);
        stW.bRun = false;
        // Cleared as well, so that a later start does not begin on hold.
        stW.bHold = false;
        stW.cv.notify_all();
    }
    // Joined without the mutex: Loop needs it to wake up, read bRun and return, so joining under
    // the lock would hang.
    if (stW.th.joinable())
        stW.th.join();
    std::lock_guard<std::mutex> lk(stW.mtx);
    stW.dq.clear();
}

// Request types that go to the DIM queue. SUBSCRIBE matters here as the request an answer belongs
// to; a SUBSCRIBE request itself ends in the default branch of SGC_DIM_MsgProc.
bool IsDimReq(uint32_t u32Type)
{
    return u32Type == SAI_MSG_REGISTER || u32Type == SAI_MSG_NOTIFY || u32Type == SAI_MSG_SUBSCRIBE ||
           u32Type == SAI_MSG_MESSAGE;
}
bool IsDsmReq(uint32_t u32Type)
{
    return u32Type == SAI_MSG_INVITE || u32Type == SAI_MSG_BYE || u32Type == SAI_MSG_CANCEL || u32Type == SAI_MSG_INFO;
}
// Message types that count as answers. For these SGC_SAIMsgProc chooses the queue by the request
// type carried in the header, not by the message's own type.
bool IsRsp(uint32_t u32Type)
{
    return u32Type == 3 || u32Type == 6 || u32Type == 7 || u32Type == 8 || u32Type == 26 || u32Type == 28;
}

/* The working record's twelve fields. */
const SG_TRANS_SLOT_S g_astSlots[] = {
    SG_TRANS_SLOT(SAI_IE_TYPE_FROM, stFrom),
    SG_TRANS_SLOT(SAI_IE_TYPE_TO, stTo),
    SG_TRANS_SLOT(SAI_IE_TYPE_VIA, stVia),
    SG_TRANS_SLOT(SAI_IE_TYPE_CALL_ID, stCallId),
    SG_TRANS_SLOT(SAI_IE_TYPE_CSEQ, stCSeq),
    SG_TRANS_SLOT(SAI_IE_TYPE_CONTACT, stContact),
    SG_TRANS_SLOT(SAI_IE_TYPE_REQUEST_LINE, stRequestLine),
    SG_TRANS_SLOT(SAI_IE_TYPE_STATUS_LINE, stStatusLine),
    SG_TRANS_SLOT(SAI_IE_TYPE_AUTHORIZATION, stAuthorization),
    SG_TRANS_SLOT(SAI_IE_TYPE_WWW_AUTHENTICATE, stWwwAuthenticate),
    SG_TRANS_SLOT(SAI_IE_TYPE_EXPIRES, stExpires),
    SG_TRANS_SLOT(SAI_IE_TYPE_BODY, stBody),
};


/* MESSAGE and NOTIFY bodies: translated, then handed on by command type. */
uint32_t PreProcMsg(const VMP_SAI_TRANS_S *pstTrans)
{
    // The translated message is built in a heap buffer of the largest message size, which keeps it
    // off the worker's stack. It is freed on every return, so the handlers below may use pstXlat
    // only during their call.
    std::unique_ptr<uint8_t[]> upBuf(new (std::nothrow) uint8_t[SA_MAX_SAI_MSG_LEN]);
    if (!upBuf) {
        SGC_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No Memory!");
        return BP_E_NOMEM;
    }
    memset(upBuf.get(), 0, SA_MAX_SAI_MSG_LEN);
    auto *pstXlat = reinterpret_cast<SAI_MSG_HEAD_S *>(upBuf.get());
    // The new header keeps the message type of the original. The header has to exist before the
    // PTM functions append their elements to it.
    SAI_CreatMsgHeader(0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 255,
                       pstTrans->stHead.u32MsgType, pstXlat);
    // Answers the camera with 487 and gives the caller the error to return. If the answer cannot
    // be sent either, SGC_E_SEND_ERR takes the place of the general error.
    auto refuse = [&](const char *pszWhy) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "%s", pszWhy);
        if (SGC_Send_Resp_ERR(487, pstTrans) != BP_OK) {
            SGC_LOG(BP_LOG_ERROR, SGC_E_SEND_ERR, "Failed to Send Msg, Msg Type %u.", pstTrans->stHead.u32MsgType);
            return SGC_E_SEND_ERR;
        }
        return static_cast<uint32_t>(BP_E_GENERAL);
    };
    if (PTM_FromGB2SG(SGS_TransField(pstTrans, SAI_IE_TYPE_FROM), pstXlat) != BP_OK)
        return refuse("Failed to trans From IE.");
    SAI_IE_BODY_S stBody{};
    (void)SGS_TransRead(pstTrans, SAI_IE_TYPE_BODY, &stBody);
    // The length comes from the message, so it is cut to the size of the buffer before the parser
    // is told how much to read.
    const uint32_t u32BodyLen = stBody.u32BodyLen < sizeof(stBody.szBody) ? stBody.u32BodyLen : sizeof(stBody.szBody);
    // Starts as unknown, so a parser that succeeds without setting a type leads to the default
    // branch.
    uint32_t u32CmdType = PTM_CMD_UNKNOWN;
    if (PTM_XMLParseGB2SG(stBody.szBody, u32BodyLen, &u32CmdType, pstXlat) != BP_OK)
        return refuse("Failed to Parse XML.");
    uint32_t u32Ret = BP_OK;
    switch (u32CmdType) {
    case PTM_CMD_CATALOG:
        if ((u32Ret = SGC_IM_ProcCatalogMsg(pstTrans, pstXlat)) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Proc catalog msg.");
        break;
    case PTM_CMD_KEEPALIVE:
        if ((u32Ret = SGC_RM_Keepalive(pstTrans, pstXlat)) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Proc Device Keepalive, err[%u].", u32Ret);
        break;
    case PTM_CMD_NOTIFY:
        if ((u32Ret = SGC_IM_ProcAlarm(pstTrans, pstXlat)) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Proc Device Alarm Notify, err[%u].", u32Ret);
        break;
    case PTM_CMD_CONFIG_DOWNLOAD:
        if ((u32Ret = SGC_IM_ProcConfigDownloadRspMsg(pstTrans, pstXlat)) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Proc config download msg.");
        break;
    case PTM_CMD_DEVICE_INFO_RSP:
        if ((u32Ret = SGC_IM_ProcQueryDevInfoRspMsg(pstTrans, pstXlat)) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Proc query device info msg.");
        break;
    case PTM_CMD_NOTHING:
        if ((u32Ret = SGC_IM_ProcRspCMDMsg(pstTrans, pstXlat)) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Proc response CMD msg.");
        break;
    // An unmatched command is logged at detail level and counts as success.
    default:
        SGC_LOG(BP_LOG_DETAIL, BP_OK, "Fail to find matched cmd type.");
        break;
    }
    return u32Ret;
}

/* The gate of the camera side's stack: registered cameras are peers; a
 * REGISTER naming a channel's code is a guest (its sender is noted in the
 * find list as every REGISTER's is); every other request of a stranger is
 * refused before it takes a place (404 for a code no channel has, else
 * 403, as the registration and the source check would answer). */
std::atomic<uint64_t> g_u64StrangerLogMs{0};

void LogStranger(const char *pszWhat, const char *pszCode, uint32_t u32Ip)
{
    // One is added so that a clock reading of 0 is not stored as the value that means no line was
    // written yet.
    const uint64_t u64Now = SYS_ClockMonoMs() + 1; /* 0 means never */
    uint64_t u64Last = g_u64StrangerLogMs.load();
    // One line in ten seconds for all strangers together: after a line at 50001, one at 58001 is
    // skipped and one at 60001 passes. The exchange succeeds for one thread only when several
    // arrive with the same old value, so the line is not doubled.
    if ((u64Last != 0 && u64Now - u64Last < 10000) || !g_u64StrangerLogMs.compare_exchange_strong(u64Last, u64Now))
        return;
    // The address is kept in host order, and inet_ntop wants network order.
    in_addr stA = {htonl(u32Ip)};
    char szIp[INET_ADDRSTRLEN] = {};
    (void)inet_ntop(AF_INET, &stA, szIp, sizeof(szIp));
    SGC_LOG(BP_LOG_NOTICE, BP_OK, "Refused %s of %s from %s: no registered camera.", pszWhat, pszCode, szIp);
}

// Decides by address alone; the port is ignored, so a registered camera may send from a different
// one.
bool GateKnown(uint32_t u32Ip, uint16_t)
{
    return SGC_Dev_IsCameraSource(u32Ip);
}

// Judges a request from a sender that is not known. A status is written only with SA_ADMIT_REFUSE;
// a message without a readable From is dropped, which leaves the status untouched.
uint32_t GateAdmit(const SAI_MSG_HEAD_S *pstReq, uint16_t *pu16Status)
{
    uint32_t u32Ip = 0;
    uint16_t u16Port = 0;
    SGC_MsgSource(pstReq, nullptr, &u32Ip, &u16Port);
    SAI_IE_FROM_S stFrom{};
    if (SAI_ReadIE(pstReq, SAI_IE_TYPE_FROM, &stFrom) != BP_OK)
        return SA_ADMIT_DROP;
    char szCode[48] = {};
    (void)snprintf(szCode, sizeof(szCode), "%.47s", stFrom.szUser);
    // Tested before the find list is touched, so only a REGISTER leaves a trace there.
    if (pstReq->u32MsgType != SAI_MSG_REGISTER) {
        LogStranger("a request", szCode, u32Ip);
        *pu16Status = 403;
        return SA_ADMIT_REFUSE;
    }
    SAI_IE_CONTACT_S stContact{};
    // Contact may be missing. The flag goes along with the record so that the zeroed one is not
    // taken for a real contact.
    const bool bContact = SAI_ReadIE(pstReq, SAI_IE_TYPE_CONTACT, &stContact) == BP_OK;
    (void)SGC_Dev_AddNodeToFindList(&stFrom, &stContact, true, bContact);
    // Only the existence of the block matters. The lookup hands out a held block, so it is
    // released again before the request is admitted.
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCBByCode(szCode);
    if (pstCB == nullptr) {
        LogStranger("REGISTER", szCode, u32Ip);
        *pu16Status = 404;
        return SA_ADMIT_REFUSE;
    }
    SGC_Dev_ReleaseDev(pstCB);
    return SA_ADMIT_GUEST;
}

// Handed to the stack by pointer at start and at restart, hence an object with static lifetime.
const SA_GATE_S g_stGate = {.pszMethods = "REGISTER, MESSAGE, NOTIFY",
                            .pfnKnown = GateKnown,
                            .pfnKnownList = SGC_Dev_CameraSources,
                            .pfnAdmit = GateAdmit};

} // namespace

void SGC_SetModHandle(uint32_t hMod)
{
    std::lock_guard<std::mutex> lk(g_mtxConf);
    g_hMod = hMod;
}

uint32_t SGC_GetModHandle()
{
    std::lock_guard<std::mutex> lk(g_mtxConf);
    return g_hMod;
}

// Replaces the whole record, including the handle, port and started mark that SGC_Init_SipServer
// writes. To change one setting, read the record with SGC_GetBasicConf, alter it and set it back.
// The pointer must not be null.
void SGC_SetBasicConf(const SGC_BASIC_CONF_S *pstConf)
{
    std::lock_guard<std::mutex> lk(g_mtxConf);
    g_stConf = *pstConf;
    // Ends the code by force, so that readers may treat it as a string whatever the caller filled
    // in.
    g_stConf.szLocalCode[sizeof(g_stConf.szLocalCode) - 1] = '\0';
}

void SGC_GetBasicConf(SGC_BASIC_CONF_S *pstConf)
{
    std::lock_guard<std::mutex> lk(g_mtxConf);
    *pstConf = g_stConf;
}

// Gives the address and port a message came from, in host order, read from pstTrans if there is
// one and otherwise from pstHead. Both results are 0 if the source is not known, so callers must
// take 0 as no address.
void SGC_MsgSource(const SAI_MSG_HEAD_S *pstHead, const VMP_SAI_TRANS_S *pstTrans, uint32_t *pu32Ip,
                   uint16_t *pu16Port)
{
    SAI_IE_VIA_S stVia{};
    bool bVia = pstTrans != nullptr ? SGS_TransRead(pstTrans, SAI_IE_TYPE_VIA, &stVia)
                                    : SAI_ReadIE(pstHead, SAI_IE_TYPE_VIA, &stVia) == BP_OK;
    *pu32Ip = 0;
    *pu16Port = 0;
    // Only the first Via item is used, and only when its source is marked present.
    if (!bVia || stVia.u16Num == 0 || stVia.astItem[0].u8SrcPresent == 0)
        return;
    *pu32Ip = stVia.astItem[0].u32SrcIp;
    *pu16Port = stVia.astItem[0].u16SrcPort;
}

// Starts the two workers and then the poll timer. If either worker already runs it returns success
// and changes nothing. A failure part way takes down what was started, so the caller need not call
// SGC_Dim_Destroy after an error.
uint32_t SGC_Dim_Init()
{
    for (Worker *pst : {&g_stDim, &g_stDsm}) {
        std::lock_guard<std::mutex> lk(pst->mtx);
        if (pst->bRun)
            return BP_OK;
    }
    // Bounds the find list at three entries for each possible login id; a highest id of 32 would
    // give 96.
    SGC_Dev_SetFindMax(3 * SGC_Dev_MaxLoginId());
    try {
        // Set before the thread exists. A thread that started first could find bRun false and
        // return at once.
        g_stDim.bRun = true;
        g_stDim.th = std::thread([] { Loop(g_stDim, SGC_DIM_MsgProc); });
        g_stDsm.bRun = true;
        g_stDsm.th = std::thread([] { Loop(g_stDsm, DsmMsgProc); });
    } catch (const std::system_error &) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_thr_create.err is %u", BP_E_GENERAL);
        // The first thread may be running when the second fails to start. Stop copes with both
        // cases: it joins the one and just resets the flags of the other.
        Stop(g_stDim);
        Stop(g_stDsm);
        return BP_E_GENERAL;
    }
    SGC_LOG(BP_LOG_NOTICE, BP_OK, "Init SGC_DIM ok...");
    SGC_LOG(BP_LOG_NOTICE, BP_OK, "Init SGC_DSM ok...");
    // The last member is filled in by the registration and read back below as the timer's id.
    BP_TMR_S stTmr = {BP_TMR_PERIODIC, SGC_POLL_MS, SGC_Dev_PollCallBack, nullptr, 0};
    const uint32_t hMod = SGC_GetModHandle();
    if (g_u32PollTimer != 0) {
        const uint32_t u32Unreg = BP_TMR_Unregist(hMod, g_u32PollTimer);
        if (u32Unreg != BP_OK) /* logged; the new timer replaces it all the same */
            SGC_LOG(BP_LOG_ERROR, u32Unreg, "Fail to BP_TMR_Unregist, err %u", u32Unreg);
    }
    const uint32_t u32Ret = BP_TMR_RegTimerProc(hMod, &stTmr);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg poll timer for SGC");
        SGC_Dim_Destroy();
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Init SGC Timer .err is %u", u32Ret);
        return u32Ret;
    }
    g_u32PollTimer = stTmr.u32TimerId;
    return BP_OK;
}

// Takes the timer away first, then joins both workers, and clears the lists last, because handlers
// on the workers use the login blocks. It must not be called from a handler, since the worker
// would then join itself.
void SGC_Dim_Destroy()
{
    if (g_u32PollTimer != 0) {
        (void)BP_TMR_Unregist(SGC_GetModHandle(), g_u32PollTimer);
        g_u32PollTimer = 0;
    }
    Stop(g_stDim);
    Stop(g_stDsm);
    SGC_DSM_Clear();
    SGC_Dev_ClearLoginList();
    SGC_Dev_ClearFindList();
}

// Opens the stack, or restarts it when u32Mode is not 0 and a start has succeeded before. On
// failure the stored configuration keeps its old handle, port and started mark.
uint32_t SGC_Init_SipServer(uint32_t u32Mode, uint16_t u16Port)
{
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    uint16_t u16Handle = stConf.u16SipHandle;
    uint32_t u32Ret = BP_OK;
    if (u32Mode == 0 || stConf.u32Started == 0) {
        u32Ret = SA_Init(SGC_SAIMsgProc, SA_TRANS_UDP, u16Port, SGC_GetModHandle(), &u16Handle, &g_stGate);
        if (u32Ret != BP_OK) {
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Init SA.Port:%u.Transtype:%u.", u16Port, SA_TRANS_UDP);
            // Only a failure to listen is reported as a port problem; other errors have nothing to
            // do with the port.
            if (u32Ret == SA_ERR_LISTEN)
                PORT_ReportOpenFailure(PORT_SVC_SIP_CAMERA, u16Port, 0);
            return u32Ret;
        }
        SGC_LOG(BP_LOG_NOTICE, BP_OK, "Init Sip Server ok...");
    } else {
        u32Ret = SA_ReInit(SGC_SAIMsgProc, SA_TRANS_UDP, u16Port, SGC_GetModHandle(), &u16Handle, &g_stGate);
        if (u32Ret != BP_OK) {
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to ReInit SA.Port:%hu.Transtype:%d.", u16Port,
                    static_cast<int>(SA_TRANS_UDP));
            if (u32Ret == SA_ERR_LISTEN)
                PORT_ReportOpenFailure(PORT_SVC_SIP_CAMERA, u16Port, 0);
            return u32Ret;
        }
        SGC_LOG(BP_LOG_NOTICE, BP_OK, "ReInit Sip Server ok...");
        // Senders noted before the restart are forgotten, so the list fills anew.
        SGC_Dev_ClearFindList();
    }
    /* port 0 took any free port: From and Contact name the real one */
    uint16_t u16Real = u16Port;
    (void)SA_StackInfo(u16Handle, &u16Real, nullptr, nullptr);
    // Locked only for the result. Holding the mutex during SA_Init or SA_ReInit would hang, since
    // SGC_GetModHandle in their arguments takes the same one.
    std::lock_guard<std::mutex> lk(g_mtxConf);
    g_stConf.u16SipHandle = u16Handle;
    g_stConf.u16SipPort = u16Real;
    g_stConf.u32Started = 1;
    return BP_OK;
}

// The stack's receive callback. Push takes a private copy, so the message stays the caller's.
// There is no return value: a message that finds no place is logged and lost.
void SGC_SAIMsgProc(const SAI_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr)
        return;
    const bool bRsp = IsRsp(pstMsg->u32MsgType);
    // An answer follows its request: one to a MESSAGE goes to DIM, one to an INVITE to DSM. Each
    // worker so sees the answers of its own dialogue in order.
    const uint32_t u32Type = bRsp ? pstMsg->u32ReqMsgType : pstMsg->u32MsgType;
    uint32_t u32Ret = BP_OK;
    if (IsDimReq(u32Type)) {
        if ((u32Ret = Push(g_stDim, pstMsg, "Dim Message list is full!")) != BP_OK)
            SGC_LOG(BP_LOG_DETAIL, u32Ret, "Failed to push msg to Dim Msg List.Msg type:%u.", pstMsg->u32MsgType);
    } else if (IsDsmReq(u32Type)) {
        if ((u32Ret = Push(g_stDsm, pstMsg, "Dsm Message list is full!")) != BP_OK)
            SGC_LOG(BP_LOG_DETAIL, u32Ret, "Failed to push msg to Dsm Msg List.Msg type:%u.", pstMsg->u32MsgType);
    } else {
        SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, bRsp ? "Error req msg type %u." : "Error msg type %u.", u32Type);
        return;
    }
    if (u32Ret != BP_OK && bRsp)
        SGC_LOG(BP_LOG_DETAIL, u32Ret, "Failed to proc the response msg.Type:%u.ReqType:%u.", pstMsg->u32MsgType,
                pstMsg->u32ReqMsgType);
    else if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_DETAIL, u32Ret, "Failed to proc the request msg.Type:%u.", pstMsg->u32MsgType);
    if (u32Ret == BP_OK && bRsp)
        SGC_LOG(BP_LOG_DETAIL, BP_OK, "Succeed to proc the response msg.Type:%u.ReqType:%u.", pstMsg->u32MsgType,
                pstMsg->u32ReqMsgType);
}

// Queues a message directly, without the sorting by type. It waits its turn behind those already
// in the DIM queue, and a full queue gives BP_E_NOMEM.
uint32_t SGC_PushMsgToDimList(const SAI_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr)
        return BP_E_PARAM;
    return Push(g_stDim, pstMsg, "Dim Message list is full!");
}

// Handles one message on the DIM worker: spreads its elements into the fields of a working record
// and branches by type. The record lives only for this call, so handlers must copy what they want
// to keep.
uint32_t SGC_DIM_MsgProc(const SAI_MSG_HEAD_S *pstMsg)
{
    auto upTrans = std::unique_ptr<VMP_SAI_TRANS_S>(new (std::nothrow) VMP_SAI_TRANS_S);
    if (!upTrans) {
        SGC_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to alloc memory for SAI Trans.");
        return BP_E_NOMEM;
    }
    memset(upTrans.get(), 0, sizeof(VMP_SAI_TRANS_S));
    SG_SaiToTrans(pstMsg, g_astSlots, std::size(g_astSlots), upTrans.get());
    const VMP_SAI_TRANS_S *pstTrans = upTrans.get();
    uint32_t u32Ret = BP_OK;
    switch (pstMsg->u32MsgType) {
    case SAI_MSG_RSP_FAILURE:
    case SAI_MSG_RSP_SUCCESS:
        if ((u32Ret = SGC_IM_SAIRspMsgProc(pstTrans)) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Proc SIP response msg.");
        break;
    case SAI_MSG_REGISTER:
        // A REGISTER without From or To is passed over silently with success; the registration
        // code can count on both.
        if (SGS_TransField(pstTrans, SAI_IE_TYPE_FROM) == nullptr || SGS_TransField(pstTrans, SAI_IE_TYPE_TO) == nullptr)
            return BP_OK;
        if ((u32Ret = SGC_RM_RegisterProc(pstTrans)) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Proc Register Msg. err is %u", u32Ret);
        break;
    case SAI_MSG_NOTIFY:
    case SAI_MSG_MESSAGE:
        // The body is required as well here, since PreProcMsg has nothing to translate without it.
        if (SGS_TransField(pstTrans, SAI_IE_TYPE_FROM) == nullptr || SGS_TransField(pstTrans, SAI_IE_TYPE_TO) == nullptr ||
            SGS_TransField(pstTrans, SAI_IE_TYPE_BODY) == nullptr)
            return BP_OK;
        if ((u32Ret = PreProcMsg(pstTrans)) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Proc SIP(%u) SAI IE.", pstMsg->u32MsgType);
        break;
    // Reached by a SUBSCRIBE request and by answers that are neither final success nor failure.
    default:
        u32Ret = BP_E_PARAM;
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Received err msg. err is %u", u32Ret);
        break;
    }
    return u32Ret;
}

// Counts waiting messages; the one being handled has already left the queue.
uint32_t SGC_DIM_GetMsgCount()
{
    std::lock_guard<std::mutex> lk(g_stDim.mtx);
    return static_cast<uint32_t>(g_stDim.dq.size());
}

uint32_t SGC_DSM_GetMsgCount()
{
    std::lock_guard<std::mutex> lk(g_stDsm.mtx);
    return static_cast<uint32_t>(g_stDsm.dq.size());
}

// Stops or resumes the DIM worker between two messages. New messages are still accepted meanwhile,
// up to the queue's limit.
void SGC_DIM_Hold(bool bHold)
{
    std::lock_guard<std::mutex> lk(g_stDim.mtx);
    g_stDim.bHold = bHold;
    g_stDim.cv.notify_all();
}

// Waits until both workers have nothing to do, or returns false at the time limit. A held queue
// counts as idle even with messages in it. The workers are checked one after the other, so DIM may
// get new work while DSM is awaited.
bool SGC_DIM_WaitIdle(uint32_t u32RealMs)
{
    // One end time for both waits, so the total stays within u32RealMs instead of twice that.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32RealMs);
    for (Worker *pst : {&g_stDim, &g_stDsm}) {
        std::unique_lock<std::mutex> lk(pst->mtx);
        if (!pst->cvIdle.wait_until(lk, tEnd, [&] { return !pst->bBusy && (pst->dq.empty() || pst->bHold); }))
            return false;
    }
    return true;
}

namespace {

/* ---- the camera access layer's hooks over the login blocks ---- */

uint32_t HookRmLogin(uint32_t u32LoginId, const SGC_RM_LOGIN_S *pstLogin, SGC_REG_CB_PF pfnReg,
                     SGC_UPDATE_CB_PF pfnUpdate)
{
    SGC_LOGIN_PARAM_S st{};
    // Each copy stops one byte short of its target, and the zeroed struct supplies the terminator.
    // Longer input is cut.
    memcpy(st.szGBCode, pstLogin->szGBCode, strnlen(pstLogin->szGBCode, sizeof(st.szGBCode) - 1));
    memcpy(st.szUserName, pstLogin->szUser, strnlen(pstLogin->szUser, sizeof(st.szUserName) - 1));
    memcpy(st.szPassword, pstLogin->szPassword, strnlen(pstLogin->szPassword, sizeof(st.szPassword) - 1));
    st.u32Expires = pstLogin->u32RegPeriod;
    st.u16KAInterval = pstLogin->u16KAInterval;
    st.u8KAFailCount = pstLogin->u8KAFailCount;
    const uint32_t u32Ret = SGC_RM_LoginBlock(u32LoginId, &st, pfnReg, pfnUpdate);
    memset(st.szPassword, 0, sizeof(st.szPassword));
    return u32Ret;
}

// The seven words are matched to the members of PTM_PTZ_CMD_S by position, so a change in the
// order of either breaks the command. The send context is unused: the destination is looked up by
// login id.
uint32_t HookPtz(uint32_t u32LoginId, SGC_SEND_S *, const SGC_PTZ_CMD_S *pstCmd)
{
    if (pstCmd == nullptr)
        return BP_E_PARAM;
    const uint32_t *pu32 = pstCmd->au32Word;
    const PTM_PTZ_CMD_S st = {pu32[0], pu32[1], pu32[2], pu32[3], pu32[4], pu32[5], pu32[6]};
    return SGC_IM_SendPtz(u32LoginId, &st);
}

// Limits instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464.
uint16_t Word16(uint32_t u32)
{
    return static_cast<uint16_t>(std::min<uint32_t>(u32, 0xFFFF));
}

/* Zoom block: code, window width and height, centre x and y, box width and
 * height; the window's width and height are the body's Length and Width. */
uint32_t HookZoom(uint32_t u32LoginId, SGC_SEND_S *, const SGC_PTZ_CMD_S *pstZoom)
{
    // The code is refused when it does not fit, while the sizes below are limited. A limited code
    // would be a different command.
    if (pstZoom == nullptr || pstZoom->au32Word[0] > 0xFFFF)
        return BP_E_PARAM;
    const uint32_t *pu32 = pstZoom->au32Word;
    PTM_ZOOM_CMD_S st{};
    st.u16Code = Word16(pu32[0]);
    st.u16Length = Word16(pu32[1]);
    st.u16Width = Word16(pu32[2]);
    st.u16MidPointX = Word16(pu32[3]);
    st.u16MidPointY = Word16(pu32[4]);
    st.u16LengthX = Word16(pu32[5]);
    st.u16LengthY = Word16(pu32[6]);
    return SGC_IM_SendZoom(u32LoginId, &st);
}

uint32_t HookIFrame(uint32_t u32LoginId, SGC_SEND_S *) { return SGC_IM_SendDevCtrl(u32LoginId, PTM_CMD_IFRAME_CMD); }

uint32_t HookReboot(uint32_t u32LoginId, SGC_SIP_TARGET_S *)
{
    return SGC_IM_SendDevCtrl(u32LoginId, PTM_CMD_TELE_BOOT);
}

uint32_t HookName(uint32_t u32LoginId, const char *pszName, SGC_SIP_TARGET_S *)
{
    return SGC_IM_SendName(u32LoginId, pszName);
}

/* The block's resolutions once the camera is on-line. */
uint32_t HookLoginRes(uint32_t u32LoginId, uint32_t au32Res[4])
{
    // Fails with SGC_E_NO_BLOCK for an unknown id and BP_E_GENERAL for a camera that is off-line,
    // leaving au32Res untouched in both cases. State and list are read under one lock, so they
    // belong together.
    SGC_LOGIN_CB_S *pst = SGC_Dev_GetLoginCB(u32LoginId);
    if (pst == nullptr)
        return SGC_E_NO_BLOCK;
    uint32_t u32Ret = BP_E_GENERAL;
    {
        std::lock_guard<std::mutex> lk(pst->mtx);
        if (pst->u8IsOnline == 1) {
            memcpy(au32Res, pst->au32ResolutionList, sizeof(pst->au32ResolutionList));
            u32Ret = BP_OK;
        }
    }
    SGC_Dev_ReleaseDev(pst);
    return u32Ret;
}

uint32_t HookInvite(void *, const SGC_INVITE_PARAM_S *pstParam, uint32_t *pu32CBId, const char *pszDevCode)
{
    return SGC_DSM_Invite(pstParam, pszDevCode, pu32CBId);
}

/* The channel's four resolution codes as the channel registry stored them
 * (channel index from 0 among the IP channels). */
uint32_t HookResolution(uint32_t u32ChlIndex, uint32_t au32Res[4])
{
    if (u32ChlIndex >= DEV_GET_DCHANN_NUM())
        return BP_E_PARAM;
    CFG_GB_RESOLUTION_S stRec = {};
    // The record is keyed by board number, counted from 1 after the analog channels: with 16
    // analog ones, index 2 gives 19.
    CORE_GetChlResCode(DEV_GET_ACHANN_NUM() + u32ChlIndex + 1, &stRec.stResCode);
    const uint32_t u32Ret = Cfg_Get(CFG_GB_RESOLUTION_CMD, &stRec);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get CFG_GB_RESOLUTION_CMD.Chl ID %u.", u32ChlIndex + 1);
        return u32Ret;
    }
    memcpy(au32Res, stRec.au32Code, sizeof(stRec.au32Code));
    return BP_OK;
}

// Filled by position, so the entries must stay in the order in which SGC_HOOKS_S declares its
// members.
const SGC_HOOKS_S g_stHooks = {HookRmLogin,      SGC_RM_LogoutBlock, HookPtz,         HookZoom,
                               HookIFrame,       HookReboot,         HookName,        SGC_IM_ModifyConf,
                               HookLoginRes,     HookInvite,         SGC_DSM_Start,       SGC_DSM_Release,
                               HookResolution,   SGC_Dev_MtShowList};

} // namespace

// The table is static and constant; the caller keeps the pointer without freeing it.
const SGC_HOOKS_S *SGC_CameraHooks()
{
    return &g_stHooks;
}

#undef SGC_LOG
