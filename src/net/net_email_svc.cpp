/*
 * The e-mail service: its start-up, the settings copy under the settings
 * lock, the send switch of the e-mail schedule, and the client commands
 * (settings, query, test mail).
 */
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <curl/curl.h>

#include "platform/bp/bp.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_res.h"
#include "src/net/net_email.h"
#include "src/net/net_internal.h"
#include "src/plan/plan.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_net_service.h"

namespace {

constexpr uint16_t kOptSetEmail = 527;
constexpr uint16_t kOptTestEmail = 528;
// Used both when the schedule is changed and as part of the key when it is read; the two must
// agree to reach the same record.
constexpr uint32_t kPlanTypeEmail = 12;
constexpr uint32_t kEmailTestTimeoutSec = 9;

// Status codes for a failed test. All are below 65536, so they fit the 16-bit status field of the
// answer.
constexpr uint32_t EMAIL_E_TEST_FAILED = 50703, EMAIL_E_LOGIN = 50717, EMAIL_E_CONNECT = 50718,
                   EMAIL_E_SEND = 50719, EMAIL_E_TIMEOUT = 50720;

/* The settings copy and the send switch, under the settings lock. */
struct EMAIL_SETTINGS_S {
    // Guards both fields below. Code outside this file gets them as a copy through
    // Email_SettingsCopy.
    std::mutex mtx;
    CFG_EMAIL_S stCfg{};
    // 0 from start-up until Email_ProcGuardPlan stores the first state.
    uint32_t u32SendSwitch = 0;
};
EMAIL_SETTINGS_S &Settings()
{
    // Built on first use, which C++ makes safe between threads, so no start order among global
    // objects matters.
    static EMAIL_SETTINGS_S s;
    return s;
}

/* A stored password kept for an empty one only while the peer and the
 * account are the ones it belongs to. */
void KeepPassword(CFG_EMAIL_S *pstNew, const CFG_EMAIL_S &stOld)
{
    // All three must match. A request that names another server with an empty password keeps it
    // empty, so the stored password is not sent to that server.
    if (pstNew->szPassword[0] == '\0' && strcmp(pstNew->szServer, stOld.szServer) == 0 &&
        pstNew->u16Port == stOld.u16Port && strcmp(pstNew->szUserName, stOld.szUserName) == 0)
        memcpy(pstNew->szPassword, stOld.szPassword, sizeof(pstNew->szPassword));
}

VMP_EMAIL_CFG_S ToIe(const CFG_EMAIL_S &st)
{
    // The bytes are copied as a block, so both structures need the same fields in the same order.
    // This check catches a change in size, but not two swapped fields of equal size.
    static_assert(sizeof(VMP_EMAIL_CFG_S) == sizeof(CFG_EMAIL_S));
    VMP_EMAIL_CFG_S stIe{};
    memcpy(&stIe, &st, sizeof(stIe));
    return stIe;
}

CFG_EMAIL_S FromIe(const VMP_EMAIL_CFG_S &stIe)
{
    CFG_EMAIL_S stRaw{}, st{};
    memcpy(&stRaw, &stIe, sizeof(stRaw));
    // The raw block is not used directly: it passes through Email_CopyCfg, as the stored settings
    // do in Net_EmailInit.
    Email_CopyCfg(&st, &stRaw);
    return st;
}

/* A set or test request's opening: decoded, the right checked (a failure
 * answered), the operation logged. 0 or the code. */
template <class T>
uint32_t OpenEmailSet(VMP_MSG_OBJ_S *pstObj, T **ppst, uint16_t u16Minor)
{
    /* The test logs a decode failure with its code, the setting without. */
    const bool bTest = u16Minor == kOptTestEmail;
    uint32_t u32Ret = NET_DecodeReq(pstObj, ppst, bTest ? nullptr : "Failed to decode_req.");
    // No message object came out of the decoding, so there is nothing to answer with and the code
    // is just returned.
    if (u32Ret == BP_E_PARAM && *ppst == nullptr)
        return u32Ret;
    // The right is checked on the decoded user data, so this has to wait for a successful decode.
    if (u32Ret == BP_OK)
        u32Ret = NET_CheckCfgRight((*ppst)->stUserLog.Body());
    if (u32Ret != BP_OK) {
        Email_SendRsp(*ppst, u32Ret);
        return u32Ret;
    }
    // Reached only after the right was confirmed; refused requests are not logged as operations.
    NET_OptLog((*ppst)->stUserLog.Body(), u16Minor);
    return BP_OK;
}

/* What one test thread owns. */
struct EMAIL_TEST_S {
    // Held by value, because the thread goes on after Email_TestEmail has returned and must not
    // reach into the request.
    CFG_EMAIL_S stCfg;
    // Prepared from the request before the thread starts. The thread sends and frees it; if the
    // thread cannot start, Email_TestEmail frees it.
    BP_MSG_HEAD_S *pstRsp = nullptr;
};

/* __TestEmail: 0, 102, 100, or 50703 after a failed send with the
 * libcurl code in *pu32Curl. */
uint32_t TestEmail(const CFG_EMAIL_S &stCfg, uint32_t *pu32Curl)
{
    *pu32Curl = 0;
    // Checked before a mail is built. The libcurl code stays 0 on this and the other early
    // returns.
    if (Email_CheckSender(stCfg) != BP_OK)
        return BP_E_PARAM;
    std::string strBody, strSubject;
    if (__Generate_TestEmailBody(&strBody, &strSubject) != BP_OK)
        return BP_E_FAILED;
    EMAIL_OBJ_S *pstMail = Email_Create(&stCfg, strSubject.c_str());
    if (pstMail == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to Email_Create");
        return BP_E_FAILED;
    }
    Email_AddCfgRecipients(pstMail, &stCfg);
    Email_AddHeader(pstMail, "X-Mailer: NVR");
    Email_AddHeader(pstMail, "X-Priority: 3");
    // The null type selects text/plain.
    Email_AddBody(pstMail, nullptr, strBody.data(), static_cast<uint32_t>(strBody.size()));
    *pu32Curl = Email_Send(pstMail, &stCfg, kEmailTestTimeoutSec);
    // The mail is needed only while Email_Send runs; the result is already kept in *pu32Curl.
    Email_Destroy(pstMail);
    if (*pu32Curl != CURLE_OK)
        NET_LOG(BP_LOG_ERROR, *pu32Curl, "Email_Send Failed(%d) !!!!!", static_cast<int>(*pu32Curl));
    NET_LOG(BP_LOG_DETAIL, *pu32Curl, "Test email ret(%d)", static_cast<int>(*pu32Curl));
    return *pu32Curl == CURLE_OK ? BP_OK : EMAIL_E_TEST_FAILED;
}

// Narrows the libcurl codes to the few that a client is told apart. The default also takes 0,
// which comes from a test that failed before sending.
uint32_t StatusOfCurl(uint32_t u32Curl)
{
    switch (u32Curl) {
    case CURLE_LOGIN_DENIED:
        return EMAIL_E_LOGIN;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return EMAIL_E_CONNECT;
    case CURLE_SEND_ERROR:
        return EMAIL_E_SEND;
    case CURLE_OPERATION_TIMEDOUT:
        return EMAIL_E_TIMEOUT;
    default:
        return EMAIL_E_TEST_FAILED;
    }
}

void Email_TestEmailThread(EMAIL_TEST_S *pstArg)
{
    // Takes over the argument, so each way out of the thread frees it.
    std::unique_ptr<EMAIL_TEST_S> pst(pstArg);
    VMP_OBJ_PTR<VMP_EMAIL_TEST_MSG_S> pObj(VMP_CreateEmailTestMsg(NET_ModId(), nullptr, nullptr));
    if (pObj == nullptr || VMP_CreateRspMsg(pObj.get(), pst->pstRsp) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create VMP msg.");
        if (pObj != nullptr)
            BP_FreeMsgData(pObj->pstReqMsg);
        BP_FreeMsgData(pst->pstRsp);
        return;
    }
    /* The object made its own empty request: only the answer is used. */
    BP_FreeMsgData(pObj->pstReqMsg);
    pObj->pstReqMsg = nullptr;
    uint32_t u32Curl = 0;
    const uint32_t u32Ret = TestEmail(pst->stCfg, &u32Curl);
    // The status comes from the libcurl code, not from u32Ret. A rejected sender address gives
    // u32Ret BP_E_PARAM with u32Curl 0, and the client sees 50703.
    const uint32_t u32Status = u32Ret == BP_OK ? BP_OK : StatusOfCurl(u32Curl);
    BP_MSG_HEAD_S *pstRsp = pObj->pstRspMsg;
    bool bSend = true;
    if (u32Status == EMAIL_E_TEST_FAILED) {
        // Only the general failure carries the libcurl code along. The part must be marked present
        // before encoding, and its body is filled in afterwards.
        pObj->stResult.u32Present = 1;
        if (VMP_Encode_Rsp(pObj.get()) != BP_OK)
            bSend = false;
        else
            *pObj->stResult.Body() = VMP_EMAIL_TEST_RESULT_S{u32Curl & 0xFFFFu};
        // Read again after the encoding, so that the send and the free below work on the message
        // the object holds now.
        pstRsp = pObj->pstRspMsg;
    }
    // If the encoding failed nothing is sent, but the message is still freed below.
    if (bSend) {
        pstRsp->u8Type = u32Status == BP_OK ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
        pstRsp->u16Status = static_cast<uint16_t>(u32Status);
        const uint32_t u32Send = BP_SendRespMsg(NET_ModHandle(), pstRsp);
        if (u32Send != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Send, "BP_SendRespMsg failed");
    }
    BP_FreeMsgData(pstRsp);
    // Cleared so that the object does not keep a pointer to the freed message when it is released.
    pObj->pstRspMsg = nullptr;
}

} // namespace

void Email_SendRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code)
{
    Net_COMM_SendRsp(pstObj, u32Code);
}

CFG_EMAIL_S Email_SettingsCopy(uint32_t *pu32SendSwitch)
{
    // The lock covers the switch and the copy, so both values belong to the same moment. Callers
    // then work on their copy without holding the lock.
    std::lock_guard<std::mutex> lk(Settings().mtx);
    if (pu32SendSwitch != nullptr)
        *pu32SendSwitch = Settings().u32SendSwitch;
    return Settings().stCfg;
}

uint32_t Net_EmailInit()
{
    CFG_DEV_LANG_S stLang{};
    // An unreadable language setting stops the start-up before any e-mail state is set.
    uint32_t u32Ret = Cfg_Get(CFG_DEV_LANG_CMD, &stLang);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get device current lang");
        return u32Ret;
    }
    CFG_EMAIL_S stCfg{};
    if ((u32Ret = Cfg_Get(CFG_EMAIL_CMD, &stCfg)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get email cfg");
        return u32Ret;
    }
    {
        // The block ends the lock before the job pool starts. The settings are complete by then,
        // so the first job already finds them.
        std::lock_guard<std::mutex> lk(Settings().mtx);
        Email_CopyCfg(&Settings().stCfg, &stCfg);
        Settings().u32SendSwitch = 0;
    }
    return Email_JobPoolStart();
}

uint32_t Email_SetEmailInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_EMAIL_CFG_MSG_S *pst = nullptr;
    uint32_t u32Ret = OpenEmailSet(pstObj, &pst, kOptSetEmail);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Settings and schedule are both optional in one request; a part that is not present leaves
    // its stored values alone.
    if (pst->stEmailCfg.u32Present == 1) {
        CFG_EMAIL_S stNew = FromIe(*pst->stEmailCfg.Body());
        KeepPassword(&stNew, Email_SettingsCopy(nullptr));
        // The store is written before the copy in memory. If that fails, the running settings stay
        // as they were and the schedule part is not tried.
        if ((u32Ret = Cfg_Set(CFG_EMAIL_CMD, &stNew)) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Set Email Cfg failed.");
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to set email param cfg.");
            Email_SendRsp(pst, u32Ret);
            return u32Ret;
        }
        // Taken only for the assignment, after the slow work. Email_SettingsCopy locks the same
        // mutex, so holding it earlier, across that call, would block.
        std::lock_guard<std::mutex> lk(Settings().mtx);
        Settings().stCfg = stNew;
    }
    if (pst->stPlan.u32Present == 1) {
        VMP_RES_CODE_S stRes{};
        CORE_GetEmailResCode(&stRes);
        // A part marked present without data is answered with BP_E_NULL. Settings saved above stay
        // saved even if the schedule fails.
        u32Ret = pst->stPlan.pstIe == nullptr
                     ? BP_E_NULL
                     : plan_ModifyPlanNode(&stRes, kPlanTypeEmail, pst->stPlan.Body()->au32Section, 1);
        if (u32Ret != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to set email plan cfg");
    }
    Email_SendRsp(pst, u32Ret);
    return u32Ret;
}

uint32_t Email_QueryEmailInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_EMAIL_QRY_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_DecodeReq(pstObj, &pst, "Fail to decode message.");
    if (u32Ret != BP_OK) {
        if (pst != nullptr)
            Email_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    if ((u32Ret = VMP_CreateRspMsg(pst, nullptr)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to create response message.");
        return u32Ret;
    }
    // Must be set before encoding, as the schedule body is filled in only after it.
    pst->stPlan.u32Present = 1;
    if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to encode response message.");
        Email_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    /* The password never leaves the recorder: a set with an empty one keeps
     * it. */
    CFG_EMAIL_S stCfg = Email_SettingsCopy(nullptr);
    // Wipes just the local copy; the shared settings keep their password.
    memset(stCfg.szPassword, 0, sizeof(stCfg.szPassword));
    *pst->stEmailCfg.Body() = ToIe(stCfg);
    /* The store finds records by their key: the e-mail resource's. */
    CFG_PLAN_S stPlan{};
    CORE_GetEmailResCode(&stPlan.stResCode);
    stPlan.u32PlanType = kPlanTypeEmail;
    // A failed read still leads to an answer: it goes out as a failure with this code, and the
    // sections are not filled from the store.
    if ((u32Ret = Cfg_Get(CFG_EMAIL_PLAN_CMD, &stPlan)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get email plan cfg");
    else
        memcpy(pst->stPlan.Body()->au32Section, stPlan.au32Section, sizeof(stPlan.au32Section));
    BP_MSG_HEAD_S *pstRsp = pst->pstRspMsg;
    pstRsp->u8Type = u32Ret == BP_OK ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    pstRsp->u16Status = static_cast<uint16_t>(u32Ret);
    const uint32_t u32Send = BP_SendRespMsg(NET_ModHandle(), pstRsp);
    if (u32Send != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Send, "[err:%u]SendResponse Failed.", u32Send);
    // Freed whether or not the send worked, then cleared in the object so that no freed pointer
    // stays behind.
    BP_FreeMsgData(pstRsp);
    pst->pstRspMsg = nullptr;
    return u32Ret;
}

uint32_t Email_TestEmail(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_EMAIL_TEST_MSG_S *pst = nullptr;
    uint32_t u32Ret = OpenEmailSet(pstObj, &pst, kOptTestEmail);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Owns the argument until the thread has started, so an early return cannot leak it.
    auto pstArg = std::make_unique<EMAIL_TEST_S>();
    pstArg->stCfg = FromIe(*pst->stEmailCfg.Body());
    // Lets a client test the settings it was shown, where the password is blank, without typing it
    // again.
    KeepPassword(&pstArg->stCfg, Email_SettingsCopy(nullptr));
    if ((u32Ret = BP_CreateRespMsg(pst->pstReqMsg, &pstArg->pstRsp)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "No Memory");
        Email_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    try {
        // The pointer is given up only after the thread exists: if the constructor throws, pstArg
        // still owns the data for the clean-up below. The thread may already have deleted it by
        // then, which does no harm, as release does not touch the object.
        std::thread(Email_TestEmailThread, pstArg.get()).detach();
        (void)pstArg.release();
    } catch (const std::system_error &) {
        u32Ret = BP_E_GENERAL;
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_thr_create");
        // Freed by hand, because deleting EMAIL_TEST_S does not free the message it points to.
        BP_FreeMsgData(pstArg->pstRsp);
        Email_SendRsp(pst, u32Ret);
        return u32Ret;
    }
    // No answer is sent here. The client hears from the thread when the test is over, so a slow
    // server does not hold up this handler.
    return BP_OK;
}

uint32_t Email_ProcGuardPlan(VMP_MSG_OBJ_S *pstObj, void *)
{
    // A message of another type is turned away before a response is created.
    auto *pst = VMP_As<VMP_ALARM_GUARD_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    if (VMP_CreateRspMsg(pst, nullptr) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create rsp msg");
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pst);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode req msg");
        Email_SendRsp(pst, 50101);
        return u32Ret;
    }
    {
        std::lock_guard<std::mutex> lk(Settings().mtx);
        // Only the low byte of the state counts: 0x0101 is stored as 1. The block releases the
        // lock before the answer is sent.
        Settings().u32SendSwitch = pst->stGuardPlan.Body()->u16State & 0xFF;
    }
    Email_SendRsp(pst, BP_OK);
    return BP_OK;
}
