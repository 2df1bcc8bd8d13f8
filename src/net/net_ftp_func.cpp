/*
 * FTP server settings: the record, the manager's copy of it, start-up,
 * and the commands 612 (set), 613 (query), 614 (test) and 603 (the clock
 * was set).
 */
#include <cstring>

#include <curl/curl.h>

#include "platform/drv/drv.h"
#include "src/net/net_curl.h"
#include "src/net/net_ftp_internal.h"
#include "src/net/net_internal.h"
#include "src/vmp_msg/vmp_msg_time.h"

namespace {

// Keeps the stored FTP record, the manager's copy of it, the timer and the upload thread in step.
// A set request is decoded and checked in OpenFtpSet, merged into the record by SaveServerInfo,
// copied to the manager and then applied to the timer and the thread, in that order. A query reads
// the record, while a test runs its own short transfer and stores nothing. Handlers answer through
// SendRsp, which also releases the response. The manager's settings are guarded by mtxCfg, which
// is not recursive: the timer and thread controls expect it held, NET_FTPDeInit takes it itself.
constexpr uint16_t kOptSetFtp = 554;
constexpr uint16_t kOptTestFtp = 555;
// Limits the whole transfer, not only the connect, because the handler blocks in NET_FTPTest until
// it ends.
constexpr long kFtpTestTimeoutSec = 3;

const CFG_DESC_S s_astFtpDescs[] = {
    {.u32CfgId = CFG_FTP_CMD, .u32Size = sizeof(CFG_FTP_S), .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = nullptr,
     .pszName = "ftp", .pstCodec = nullptr, .u32Flags = 0, .u32Key2Offset = 0, .u32Key2Len = 0},
};

template <size_t N, size_t M>
void CopyFtpText(char (&szDst)[N], const char (&szSrc)[M])
{
    // One byte less than the smaller array, so the result is terminated even when the source is
    // not: from a 32-byte field at most 31 characters are taken. Clearing the whole destination
    // leaves no tail of a longer former text. The two arrays must not overlap.
    constexpr size_t ulMax = (N < M ? N : M) - 1;
    const size_t ulLen = strnlen(szSrc, ulMax);
    memset(szDst, 0, N);
    memcpy(szDst, szSrc, ulLen);
}

/* bTestText: the server test's and time setting's wording of a send failure. */
void SendRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code, bool bTestText)
{
    // The query handler has already created its response and filled it; the others come without
    // one and get an empty one here. If that fails, the request stays unanswered.
    if (pstObj->pstRspMsg == nullptr && VMP_CreateRspMsg(pstObj, nullptr) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "VMP_CreateRspMsg failed.");
        return;
    }
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    // The status field has 16 bits; the FTP codes, 50708 to 50711, fit into it.
    pstRsp->u16Status = static_cast<uint16_t>(u32Code & 0xFFFF);
    pstRsp->u8Type = u32Code != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    const uint32_t u32Ret = BP_SendRespMsg(NET_ModHandle(), pstRsp);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to BP_SendRespMsg");
        if (bTestText)
            NET_LOG(BP_LOG_ERROR, u32Ret, "failed to __NET_FTPSendRspMsg. err[%u]", u32Ret);
        else
            NET_LOG(BP_LOG_ERROR, u32Ret, "failed to __NET_FTPSendRspMsg.err[%u]", u32Ret);
    }
    // The response is released whether or not it was sent, and the pointer cleared so that nobody
    // uses it afterwards.
    BP_FreeMsgData(pstRsp);
    pstObj->pstRspMsg = nullptr;
}

/* A set or test request's opening: decoded and the right checked (a
 * failure answered), the operation logged. */
template <class T>
uint32_t OpenFtpSet(VMP_MSG_OBJ_S *pstObj, T **ppst, uint16_t u16Minor, bool bTestText)
{
    uint32_t u32Ret = NET_DecodeReq(pstObj, ppst, "vmp_decode_req failed");
    // Without a decoded object there is nothing to build an answer from, so the caller only gets
    // the code. Any later failure is answered here, and the caller must not answer it again.
    if (u32Ret == BP_E_PARAM && *ppst == nullptr)
        return u32Ret;
    if (u32Ret == BP_OK && (u32Ret = NET_CheckCfgRight((*ppst)->stUserLog.Body())) != BP_OK) {
        if (bTestText)
            NET_LOG(BP_LOG_ERROR, u32Ret, "failed to USER_CheckAuth. err[%u]", u32Ret);
        else
            NET_LOG(BP_LOG_ERROR, u32Ret, "failed to USER_CheckAuth.err[%u]", u32Ret);
    }
    if (u32Ret != BP_OK) {
        SendRsp(*ppst, u32Ret, false);
        return u32Ret;
    }
    // Logged before the operation is carried out, so the entry stands even if saving or testing
    // fails afterwards.
    NET_OptLog((*ppst)->stUserLog.Body(), u16Minor);
    return BP_OK;
}

/* The stored password serves an empty one only for the server, port and
 * account it was given for. */
bool SameAccount(const BP_ADDR_S &stAddr, uint16_t u16Port, const char *pszUser, const CFG_FTP_S &stOld)
{
    // The whole address structure is compared, family included. Names are compared over 31
    // characters, as many as the record can hold.
    return memcmp(&stAddr, &stOld.stAddr, sizeof(stAddr)) == 0 && u16Port == stOld.u16Port &&
           strncmp(pszUser, stOld.szUserName, sizeof(stOld.szUserName) - 1) == 0;
}

// A zero interval is refused only when uploading is being enabled, as NET_FTPTmrCtrl cannot run a
// timer with it. A request that disables has its interval ignored.
uint32_t CheckFtpParam(const VMP_FTP_SERVER_CFG_MSG_S &st)
{
    if (st.stEnabled.Body()->u32Enable == 1 && st.stInterval.Body()->u32Interval == 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ftp param u32Interval.");
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to verify FTP cfg param.");
        return BP_E_PARAM;
    }
    return BP_OK;
}

// Starts from the stored record, so whatever the request does not change is kept. On success
// *pstCfg is the record as saved, ready for the manager.
uint32_t SaveServerInfo(const VMP_FTP_SERVER_CFG_MSG_S &st, CFG_FTP_S *pstCfg)
{
    uint32_t u32Ret = Cfg_Get(CFG_FTP_CMD, pstCfg);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get ftp server cfg failed.");
        return u32Ret;
    }
    // The copy is needed because address, port and name in *pstCfg are overwritten before
    // SameAccount compares them with the old ones.
    const CFG_FTP_S stOld = *pstCfg;
    pstCfg->u32Enable = st.stEnabled.Body()->u32Enable;
    // Disabling changes the switch alone; server, account and directory stay stored for the next
    // time.
    if (pstCfg->u32Enable == 1) {
        const VMP_SERVER_ADDR_S &stSrv = *st.stServer.Body();
        const VMP_FTP_ACCOUNT_S &stAcc = *st.stAccount.Body();
        pstCfg->stAddr = stSrv.stAddr;
        pstCfg->u16Port = stSrv.u16Port;
        pstCfg->u32Carried = st.stPath.Body()->u32Value;
        pstCfg->u32Anonymous = stAcc.u32Value;
        pstCfg->u32UploadInterval = st.stInterval.Body()->u32Interval;
        // An anonymous login leaves the stored name and password as they were.
        if (stAcc.u32Value == 0) {
            CopyFtpText(pstCfg->szUserName, stAcc.szUserName);
            // An empty password means "unchanged" only for the same server and account. If just
            // the port moves from 21 to 2121, the stored password is cleared and does not go to
            // the new destination.
            if (stAcc.szPassword[0] != '\0')
                CopyFtpText(pstCfg->szPassword, stAcc.szPassword);
            else if (!SameAccount(pstCfg->stAddr, pstCfg->u16Port, pstCfg->szUserName, stOld))
                memset(pstCfg->szPassword, 0, sizeof(pstCfg->szPassword));
        }
        CopyFtpText(pstCfg->szDir, st.stPath.Body()->szPath);
    }
    if ((u32Ret = Cfg_Set(CFG_FTP_CMD, pstCfg)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Set ftp server cfg failed.");
    return u32Ret;
}

} // namespace

const CFG_DESC_S *FTP_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(s_astFtpDescs) / sizeof(s_astFtpDescs[0]);
    return s_astFtpDescs;
}

// The one manager, built on first use; C++ makes that first use thread-safe.
NET_FTP_UPLOAD_MANAGE_S &NET_FTPManage()
{
    static NET_FTP_UPLOAD_MANAGE_S s;
    return s;
}

// Transfers already set up are unaffected, since the upload thread reads these fields while it
// builds each one.
void __NET_FTPCfgToManage(const CFG_FTP_S &stCfg)
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    m.u32Enable = stCfg.u32Enable;
    m.stAddr = stCfg.stAddr;
    m.u16Port = stCfg.u16Port;
    m.u32Anonymous = stCfg.u32Anonymous;
    m.u32UploadInterval = stCfg.u32UploadInterval;
    m.u32Carried = stCfg.u32Carried;
    CopyFtpText(m.szUserName, stCfg.szUserName);
    CopyFtpText(m.szPassword, stCfg.szPassword);
    CopyFtpText(m.szDir, stCfg.szDir);
    // Only the manager's copy is changed, as its directory goes into a URL: "pics\cam" becomes
    // "pics/cam". The record, and so the query, keeps the text as entered.
    for (char &c : m.szDir)
        if (c == '\\')
            c = '/';
}

uint32_t NET_FTPInit()
{
    NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
    // Has to come before the lock, because it takes mtxCfg itself. It also ends the old timer and
    // thread before the marks they use are replaced.
    NET_FTPDeInit();
    std::lock_guard<std::mutex> lk(m.mtxCfg);
    CFG_FTP_S stCfg{};
    uint32_t u32Ret = Cfg_Get(CFG_FTP_CMD, &stCfg);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed.");
        return u32Ret;
    }
    m.u32Chls = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    // Channels count from 1 and index this array directly, so it has one element more than there
    // are channels: 4 analogue and 8 digital ones need 13. It has to exist before the timer
    // starts, since the ticks read it.
    m.pu32LastTime = std::make_unique<std::atomic<uint32_t>[]>(m.u32Chls + 1);
    for (uint32_t i = 0; i <= m.u32Chls; i++)
        m.pu32LastTime[i] = 0;
    __NET_FTPCfgToManage(stCfg);
    // With uploading disabled this only clears the timer state and returns 0, and the thread start
    // below does nothing. A failure here leaves the thread unstarted.
    if ((u32Ret = NET_FTPTmrCtrl()) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "NET_FTPTmrCtrl failed.");
        NET_LOG(BP_LOG_ERROR, u32Ret, "failed to __NET_FTPUploadInit. err[%u]", u32Ret);
        return u32Ret;
    }
    NET_FTPStartThread();
    return BP_OK;
}

uint32_t NET_SetFTPServerInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_FTP_SERVER_CFG_MSG_S *pst = nullptr;
    uint32_t u32Ret = OpenFtpSet(pstObj, &pst, kOptSetFtp, false);
    if (u32Ret != BP_OK)
        return u32Ret;
    CFG_FTP_S stCfg{};
    // The record is saved before anything running is touched, so a failed check or save leaves the
    // manager, timer and thread as they were.
    if ((u32Ret = CheckFtpParam(*pst)) == BP_OK && (u32Ret = SaveServerInfo(*pst, &stCfg)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "failed to __NET_SaveFTPServerInfo.err[%u]", u32Ret);
    if (u32Ret == BP_OK) {
        NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
        {
            std::lock_guard<std::mutex> lk(m.mtxCfg);
            __NET_FTPCfgToManage(stCfg);
        }
        {
            std::lock_guard<std::mutex> lk(m.mtxCfg);
            // A timer failure goes into the answer, but the record stays saved and the thread is
            // still started.
            if ((u32Ret = NET_FTPTmrCtrl()) != BP_OK)
                NET_LOG(BP_LOG_ERROR, u32Ret, "failed to NET_FTPTmrCtrl.err[%u]", u32Ret);
        }
        {
            std::lock_guard<std::mutex> lk(m.mtxCfg);
            NET_FTPStartThread();
        }
        if (stCfg.u32Enable != 1)
            NET_FTPWake(); /* the thread sees the switch at once */
    }
    SendRsp(pst, u32Ret, false);
    return u32Ret;
}

uint32_t NET_QryFTPServerInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_FTP_SERVER_QRY_MSG_S *pst = nullptr;
    uint32_t u32Ret = NET_DecodeReq(pstObj, &pst, "vmp_decode_req failed");
    // The same rule as in OpenFtpSet: no decoded object, no answer.
    if (u32Ret == BP_E_PARAM && pst == nullptr)
        return u32Ret;
    if (u32Ret == BP_OK && (u32Ret = VMP_CreateRspMsg(pst, nullptr)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "VMP_CreateRspMsg failed.");
        return u32Ret;
    }
    // The encoding comes before the values, which are written through the Body() pointers
    // afterwards. If it or the record read fails, SendRsp turns the response already created into
    // a failure answer.
    if (u32Ret == BP_OK && (u32Ret = VMP_Encode_Rsp(pst)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req failed");
    CFG_FTP_S stCfg{};
    if (u32Ret == BP_OK && (u32Ret = Cfg_Get(CFG_FTP_CMD, &stCfg)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed.");
    if (u32Ret == BP_OK) {
        pst->stEnabled.Body()->u32Enable = stCfg.u32Enable;
        VMP_SERVER_ADDR_S stSrv{};
        stSrv.stAddr = stCfg.stAddr;
        stSrv.u16Port = stCfg.u16Port;
        *pst->stServer.Body() = stSrv;
        /* The password never leaves the recorder: a set with an empty one
         * keeps it. */
        VMP_FTP_ACCOUNT_S stAcc{};
        stAcc.u32Value = stCfg.u32Anonymous;
        CopyFtpText(stAcc.szUserName, stCfg.szUserName);
        *pst->stAccount.Body() = stAcc;
        VMP_FTP_PATH_S stPath{};
        CopyFtpText(stPath.szPath, stCfg.szDir);
        stPath.u32Value = stCfg.u32Carried;
        *pst->stPath.Body() = stPath;
        pst->stInterval.Body()->u32Interval = stCfg.u32UploadInterval;
    } else {
        NET_LOG(BP_LOG_ERROR, u32Ret, "failed to __NET_QryFTPServerInfo. err[%u]", u32Ret);
    }
    SendRsp(pst, u32Ret, false);
    return u32Ret;
}

// Blocks for up to kFtpTestTimeoutSec and leaves the manager and the record alone.
uint32_t NET_FTPTest(const VMP_SERVER_ADDR_S *pstServer, const VMP_FTP_ACCOUNT_S *pstAccount)
{
    if (pstServer == nullptr || pstAccount == nullptr)
        return BP_E_PARAM;
    std::unique_ptr<CURL, NET_CURL_FREE_S> pCurl(curl_easy_init());
    if (pCurl == nullptr) {
        NET_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed To curl_easy_init.");
        return BP_E_NOMEM;
    }
    char szAddr[64] = {};
    (void)BP_inet_ntop(&pstServer->stAddr, szAddr, sizeof(szAddr));
    const bool bV6 = pstServer->stAddr.u16Family == BP_ADDR_FAMILY_IPV6;
    // Large enough for the longest form: scheme 6, anonymous login with its at sign 20, host 65,
    // colon and port 6, together 97 characters.
    char szUrl[256];
    // Brackets separate the colons inside an IPv6 address from the one before the port.
    const std::string strHost = bV6 ? std::string("[") + szAddr + "]" : std::string(szAddr);
    char szUser[65] = {}, szPassword[65] = {};
    if (pstAccount->u32Value == 1) {
        snprintf(szUrl, sizeof(szUrl), "ftp://%s:%s@%s:%d", "anonymous", "anonymous", strHost.c_str(),
                 pstServer->u16Port);
    } else {
        snprintf(szUrl, sizeof(szUrl), "ftp://%s:%d", strHost.c_str(), pstServer->u16Port);
        CopyFtpText(szUser, pstAccount->szUserName);
        CopyFtpText(szPassword, pstAccount->szPassword);
        // The query hands out no password, so a user testing unchanged settings sends an empty
        // one. The stored one steps in if server, port and name match the record; otherwise the
        // login is tried with an empty password.
        if (szPassword[0] == '\0') {
            NET_FTP_UPLOAD_MANAGE_S &m = NET_FTPManage();
            std::lock_guard<std::mutex> lk(m.mtxCfg);
            CFG_FTP_S stOld{};
            if (Cfg_Get(CFG_FTP_CMD, &stOld) == BP_OK &&
                SameAccount(pstServer->stAddr, pstServer->u16Port, szUser, stOld))
                CopyFtpText(szPassword, stOld.szPassword);
        }
        // libcurl copies both strings, so the local buffers need not outlive these calls.
        curl_easy_setopt(pCurl.get(), CURLOPT_USERNAME, szUser);
        curl_easy_setopt(pCurl.get(), CURLOPT_PASSWORD, szPassword);
    }
    curl_easy_setopt(pCurl.get(), CURLOPT_URL, szUrl);
    curl_easy_setopt(pCurl.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(pCurl.get(), CURLOPT_TIMEOUT, kFtpTestTimeoutSec);
    curl_easy_setopt(pCurl.get(), CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(pCurl.get(), CURLOPT_VERBOSE, 0L);
    // Keeps libcurl from using signals for its timeouts, which would disturb the other threads of
    // the process.
    curl_easy_setopt(pCurl.get(), CURLOPT_NOSIGNAL, 1L);
    const CURLcode enRet = curl_easy_perform(pCurl.get());
    memset(szPassword, 0, sizeof(szPassword));
    NET_LOG(BP_LOG_DETAIL, static_cast<uint32_t>(enRet), "Ftp CurlRet[%d]", static_cast<int>(enRet));
    switch (enRet) {
    case CURLE_OK:
    case CURLE_URL_MALFORMAT: /* connected and logged in; the URL names no file to store */
        return BP_OK;
    // The time limit covers the login as well, so a server that accepts the connection but answers
    // too slowly also gives 50709.
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
        return NET_FTP_E_CONNECT;
    case CURLE_LOGIN_DENIED:
        return NET_FTP_E_LOGIN;
    default:
        return NET_FTP_E_OTHER;
    }
}

uint32_t Net_FTPServerTest(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_FTP_SERVER_TEST_MSG_S *pst = nullptr;
    uint32_t u32Ret = OpenFtpSet(pstObj, &pst, kOptTestFtp, true);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Tests the values in the request, not the saved ones; the resulting code becomes the status
    // of the answer.
    if ((u32Ret = NET_FTPTest(pst->stServer.Body(), pst->stAccount.Body())) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "failed to NET_FTPTest. err[%u]", u32Ret);
    SendRsp(pst, u32Ret, true);
    return u32Ret;
}

uint32_t Net_FTPTimeSet(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_TIME_CFG_MSG_S *pst = nullptr;
    const uint32_t u32Ret = NET_DecodeReq(pstObj, &pst, "vmp_decode_req failed");
    if (u32Ret == BP_E_PARAM && pst == nullptr)
        return u32Ret;
    // A mark later than the new time would put the start of the search after its end. With the
    // clock set back from 10:00 to 08:00, a channel would find nothing for two hours.
    if (u32Ret == BP_OK)
        NET_FTPClearMarks(); /* each channel starts again one interval before now */
    SendRsp(pst, u32Ret, true);
    return u32Ret;
}
