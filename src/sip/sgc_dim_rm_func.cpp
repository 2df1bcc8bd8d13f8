/*
 * The recorder as registrar of its GB/T 28181 cameras: the registration
 * state of a login block (idle, waiting for authentication, registered),
 * REGISTER and keep-alive handling on the DIM worker, the 32 s wait for
 * the authenticated REGISTER, and login/logout of the channel's block.
 *
 * A challenge's nonce answers one REGISTER: it must come back in the
 * Authorization (with the block's user, the local realm and the
 * Request-URI's user and host) and is dropped on success or when the wait
 * ends. While a camera is on-line only the source address and port of its
 * last authenticated REGISTER are heard (cameras behind NAT send from an
 * address their Contact does not name).
 */
#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_mod.h"
#include "platform/sys/sys_clock.h"
#include "src/sip/ptm_fields.h"
#include "src/sip/sg_com.h"
#include "src/sip/sgc_main.h"
#include "src/sip/sgs_main.h"

// Binds every log line of these functions to the BP_LOG_CHL_OAG channel; the macro is undefined
// again at the end.
#define SGC_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

namespace {

/* Kinds of a REGISTER: bit 1 Authorization present, bit 0 Expires 0. */
uint32_t RegMsgType(const VMP_SAI_TRANS_S *pstTrans)
{
    // Presence alone sets bit 1; the digest itself is judged later by VerifyAuth. A plain REGISTER
    // is kind 0, one with Expires 0 is kind 1, one with Authorization is kind 2, and both together
    // give 2 | 1 = 3, an authenticated log-off.
    const bool bAuth = SGS_TransField(pstTrans, SAI_IE_TYPE_AUTHORIZATION) != nullptr;
    SAI_IE_U32_S stExp{};
    // A missing or unreadable Expires does not count as zero, so such a REGISTER is taken as a
    // registration and not as a log-off.
    const bool bZero = SGS_TransRead(pstTrans, SAI_IE_TYPE_EXPIRES, &stExp) && stExp.u32Value == 0;
    return (bAuth ? 2u : 0u) | (bZero ? 1u : 0u);
}

// Reads at most ulCap bytes, so a field that fills its array without a terminator is still
// handled. Quotes go only as a pair: "cam1" in quotes becomes cam1, while a lone quote mark stays
// in the text.
std::string Unquote(const char *psz, size_t ulCap)
{
    std::string str(psz, strnlen(psz, ulCap));
    if (str.size() >= 2 && str.front() == '"' && str.back() == '"')
        str = str.substr(1, str.size() - 2);
    return str;
}

/* User and host of a "sip:user@host:port;params" text. */
void UriParts(const std::string &strUri, std::string *pstrUser, std::string *pstrHost)
{
    std::string str = strUri;
    // The scheme is matched without regard to case and is optional. With "sip:cam1@nvr:5060;x=1"
    // the rest is "cam1@nvr:5060;x=1", which gives user "cam1" and host "nvr".
    if (strncasecmp(str.c_str(), "sip:", 4) == 0)
        str = str.substr(4);
    // Without an '@' the user is empty and the whole remaining text is treated as the host part.
    const size_t ulAt = str.find('@');
    *pstrUser = ulAt == std::string::npos ? "" : str.substr(0, ulAt);
    std::string strHost = ulAt == std::string::npos ? str : str.substr(ulAt + 1);
    // Port, parameters, closing bracket and headers are cut off, so the comparison in VerifyAuth
    // does not depend on them.
    const size_t ulEnd = strHost.find_first_of(":;>?");
    *pstrHost = ulEnd == std::string::npos ? strHost : strHost.substr(0, ulEnd);
}

/* The digest check of an Authorization against the block: 0 or 112. */
uint32_t VerifyAuth(SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *pstTrans)
{
    // SG_ValidateMD5 wants the element head and the decoded value together, so both halves of the
    // field are filled before the block is locked.
    SG_AUTHORIZATION_FIELD_S stField{};
    const SAI_IE_S *pstIE = SGS_TransField(pstTrans, SAI_IE_TYPE_AUTHORIZATION);
    if (pstIE == nullptr)
        return BP_E_GENERAL;
    memcpy(&stField.stHead, pstIE, sizeof(stField.stHead));
    (void)SGS_TransRead(pstTrans, SAI_IE_TYPE_AUTHORIZATION, &stField.stValue);
    SAI_IE_REQ_LINE_S stLine{};
    (void)SGS_TransRead(pstTrans, SAI_IE_TYPE_REQUEST_LINE, &stLine);
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    // Held to the end of the function, so nonce, user and password belong to one state of the
    // block. The mutex is not recursive: callers must not hold it.
    std::lock_guard<std::mutex> lk(pstCB->mtx);
    if (pstCB->szPassword[0] == '\0') {
        // The flag keeps this log line from being repeated; ProcFirstReg clears it with each
        // challenge of an idle block.
        if (!pstCB->bEmptyPwdWarned) {
            pstCB->bEmptyPwdWarned = true;
            SGC_LOG(BP_LOG_ERROR, BP_OK, "Device %u has no password: registration admitted without digest check.",
                    pstCB->u32ChlIndex);
        }
        return BP_OK;
    }
    const SAI_IE_AUTHORIZATION_S &st = stField.stValue;
    // The digest user is the configured user name, or the block's GB code when no name is set. The
    // limits of 63 and 47 characters are those InitLoginCB applies when it fills the two fields.
    const std::string strUser = pstCB->szUserName[0] != '\0' ? std::string(pstCB->szUserName, strnlen(pstCB->szUserName, 63))
                                                             : std::string(pstCB->szGBCode, strnlen(pstCB->szGBCode, 47));
    std::string strUriUser, strUriHost;
    UriParts(Unquote(st.stUri.szText, sizeof(st.stUri.szText)), &strUriUser, &strUriHost);
    const std::string strLineUser(stLine.szUser, strnlen(stLine.szUser, sizeof(stLine.szUser)));
    std::string strLineHost(stLine.szHost, strnlen(stLine.szHost, sizeof(stLine.szHost)));
    // A numeric Request-URI host can arrive only as a number in host byte order. It is turned into
    // dotted text so that it can be compared with the host in the Authorization's URI.
    if (strLineHost.empty() && stLine.u16HostType == SAI_HOST_IPV4) {
        const uint32_t u32Net = htonl(stLine.u32Ip);
        char szIp[INET_ADDRSTRLEN] = {};
        (void)inet_ntop(AF_INET, &u32Net, szIp, sizeof(szIp));
        strLineHost = szIp;
    }
    const std::string strNonce = std::string(st.stNonce.szText, strnlen(st.stNonce.szText, sizeof(st.stNonce.szText)));
    // An empty stored nonce fails at once, so a REGISTER repeated after its nonce was dropped is
    // refused whatever digest it carries. User, realm and URI user must match exactly; only the
    // host ignores case.
    if (pstCB->szNonce[0] == '\0' || strNonce != pstCB->szNonce ||
        Unquote(st.stUserName.szText, sizeof(st.stUserName.szText)) != strUser ||
        Unquote(st.stRealm.szText, sizeof(st.stRealm.szText)) != stConf.szLocalCode || strUriUser != strLineUser ||
        strcasecmp(strUriHost.c_str(), strLineHost.c_str()) != 0) {
        SGC_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Digest parameters of device %u do not match its challenge.",
                pstCB->u32ChlIndex);
        return BP_E_GENERAL;
    }
    SG_AUTH_INFO_S stAuth{};
    memcpy(stAuth.szUser, strUser.c_str(), strUser.size());
    memcpy(stAuth.szPassword, pstCB->szPassword, sizeof(stAuth.szPassword));
    memcpy(stAuth.szRealm, stConf.szLocalCode, sizeof(stAuth.szRealm));
    // The copy takes the full width of the target and may bring no terminator with it, so the last
    // byte is set by hand.
    stAuth.szRealm[sizeof(stAuth.szRealm) - 1] = '\0';
    const uint32_t u32Ret = SG_ValidateMD5(&stAuth, &stField);
    memset(&stAuth, 0, sizeof(stAuth));
    // The detailed error goes to the log only; callers just tell BP_OK from anything else.
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_DETAIL, u32Ret, "Failed to match the md5 string. Register failed. err is %u", u32Ret);
        return BP_E_GENERAL;
    }
    return BP_OK;
}

// Ends a pending authentication wait, if there is one, and gives back the use the timer held on
// the block. The caller needs a use of its own, since this release could otherwise be the last,
// and must not hold the block's mutex.
void StopWaitTimer(SGC_LOGIN_CB_S *pstCB)
{
    uint32_t u32Timer = 0;
    {
        // Whoever sets the timer id to 0 under the lock owns the release of the timer's use. This
        // function and WaitTimeOut both follow that rule, so the use is given back once even when
        // expiry and stop coincide.
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        u32Timer = pstCB->u32RegWaitTimer;
        pstCB->u32RegWaitTimer = 0;
    }
    if (u32Timer == 0)
        return;
    (void)BP_TMR_Unregist(SGC_GetModHandle(), u32Timer);
    SGC_Dev_ReleaseDev(pstCB); /* the timer's use */
}

// Expiry of the authentication wait: a block still waiting is taken off-line through the state
// matrix, its challenge is dropped and the timer's use is released. pvArg stays valid until then
// because of that use.
void WaitTimeOut(uint32_t u32TimerId, void *pvArg)
{
    auto *pstCB = static_cast<SGC_LOGIN_CB_S *>(pvArg);
    uint8_t u8Status = 0;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        if (pstCB->u32RegWaitTimer != u32TimerId)
            return; /* stopped meanwhile: its use went with it */
        // Cleared before the state change, because ProcOffline calls StopWaitTimer: it then finds
        // 0 and returns, and the one release is left to the end of this function.
        pstCB->u32RegWaitTimer = 0;
        u8Status = pstCB->u8CBStatus;
    }
    if (u8Status == SGC_CB_WAIT_AUTH) {
        // There is no message behind a timeout, so the transaction is null. The give-up handler,
        // ProcOffline, does not use it.
        const uint32_t u32Ret = SGC_RM_ConvertCBStat(SGC_RM_EV_GIVE_UP, pstCB, nullptr);
        if (u32Ret != BP_OK) {
            SGC_LOG(BP_LOG_ERROR, u32Ret, "err[%u]Fail to proc state change, dev[%u].", u32Ret, pstCB->u32ChlIndex);
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Wait auth resp failed, dev %u, Err:%u.", pstCB->u32ChlIndex, u32Ret);
        }
    } else {
        SGC_LOG(BP_LOG_SEVERE, BP_OK, "Err CB State %u, dev[%u].", u8Status, pstCB->u32ChlIndex);
    }
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        pstCB->szNonce[0] = '\0'; /* the challenge is spent */
    }
    SGC_Dev_ReleaseDev(pstCB);
}

// Hands the login's callback a zeroed status. The pointer is copied under the lock but called
// outside it, since a callback that led back to code locking this block would deadlock.
void NotifyOffline(SGC_LOGIN_CB_S *pstCB)
{
    SGC_NOTIFY_PF pfn = nullptr;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        pfn = pstCB->pfnNotifyProc;
    }
    const SGC_DEV_STATUS_S stStatus{};
    if (pfn != nullptr)
        (void)pfn(pstCB->u32ChlIndex, &stStatus);
}

// First REGISTER of an idle block: answers 401 and starts waiting for authentication. If the 401
// can't be sent the block stays idle, and the camera's next REGISTER is handled as a first one
// again.
uint32_t ProcFirstReg(SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *pstTrans)
{
    const uint32_t u32Ret = SGC_Send_Resp_Auth(pstCB, pstTrans);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send 401 Msg. err is %u", u32Ret);
        return u32Ret;
    }
    // Call-ID and From are kept because CheckCallID compares later REGISTERs with them once the
    // camera is on-line.
    std::lock_guard<std::mutex> lk(pstCB->mtx);
    (void)SGS_TransRead(pstTrans, SAI_IE_TYPE_CALL_ID, &pstCB->stRegCallId);
    (void)SGS_TransRead(pstTrans, SAI_IE_TYPE_FROM, &pstCB->stRegFrom);
    pstCB->u8CBStatus = SGC_CB_WAIT_AUTH;
    pstCB->bEmptyPwdWarned = false;
    return BP_OK;
}

// Renews the catalog subscription by removing the old one first. A failure is only logged, so the
// renewed registration stands; ProcWaitAuth2Online, in contrast, gives up the registration when
// its subscription fails.
void Resubscribe(uint32_t u32LoginId)
{
    (void)SGC_IM_SendRemoveSubscribeMsg(u32LoginId);
    const uint32_t u32Ret = SGC_IM_SendSubCatalogMsg(u32LoginId);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to send subscribe catalog msg.");
}

// Brings an authenticated camera on-line: address from the Contact, source from the transaction,
// then 200, catalog query and catalog subscription. The block becomes registered only when all of
// these have been sent. Enter without the block's mutex held.
uint32_t ProcWaitAuth2Online(SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *pstTrans)
{
    SAI_IE_CONTACT_S stContact{};
    const bool bContact = SGS_TransRead(pstTrans, SAI_IE_TYPE_CONTACT, &stContact);
    const SAI_CONTACT_ITEM_S *pstItem = nullptr;
    // Takes the first IPv4 entry. The loop is bounded by both the received count and the array
    // size, as the count comes from the message.
    for (uint32_t i = 0; bContact && i < stContact.u16Num && i < SAI_CONTACT_MAX; i++) {
        if (stContact.astItem[i].u16HostType == SAI_HOST_IPV4) {
            pstItem = &stContact.astItem[i];
            break;
        }
    }
    if (pstItem == nullptr) {
        if (!bContact) {
            /* the From field's host, looked at as well: only the Contact's is taken */
            SAI_IE_FROM_S stFrom{};
            SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "There is no contact ie in sai register message");
            if (!SGS_TransRead(pstTrans, SAI_IE_TYPE_FROM, &stFrom))
                SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "There is no from ie in sai register message");
            else if (stFrom.u16HostType != SAI_HOST_IPV4)
                SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the AddrHostType of from ie is not %u.",
                        static_cast<uint32_t>(SAI_HOST_IPV4));
        }
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "No IP and Port in Contact ie.");
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Find IP and Port from SAI Msg Failed, err[%u].", BP_E_GENERAL);
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Update Dev IP and Port. err is %u", BP_E_GENERAL);
        if (SGC_Send_Resp_ERR(484, pstTrans) != BP_OK)
            SGC_LOG(BP_LOG_ERROR, SGC_E_SEND_ERR, "Failed to Send Msg, Msg Type %u. err is %u", 484u, SGC_E_SEND_ERR);
        // Back to idle without a nonce, so the camera's next REGISTER is challenged afresh.
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        pstCB->u8CBStatus = SGC_CB_IDLE;
        pstCB->szNonce[0] = '\0';
        return BP_E_GENERAL;
    }
    uint32_t u32SrcIp = 0;
    uint16_t u16SrcPort = 0;
    SGC_MsgSource(nullptr, pstTrans, &u32SrcIp, &u16SrcPort);
    uint32_t u32Expires = 0;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        // Two addresses are kept: stAddr and u16Port are what the Contact names, with 5060 when it
        // gives no port, while u32SrcIp and u16SrcPort are where the REGISTER really came from.
        // SGC_RM_CheckSource compares with the second pair.
        pstCB->stAddr = {};
        pstCB->stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        // stAddr holds its bytes in network order, which is also what inet_ntop expects when
        // CheckCallID prints it.
        const uint32_t u32Net = htonl(pstItem->u32Ip);
        memcpy(pstCB->stAddr.au8Addr, &u32Net, 4);
        pstCB->u16Port = pstItem->u8PortPresent != 0 ? pstItem->u16Port : 5060;
        pstCB->u32SrcIp = u32SrcIp;
        pstCB->u16SrcPort = u16SrcPort;
        // The nonce is used up before the 200 goes out, so the same Authorization can't be
        // accepted a second time.
        pstCB->szNonce[0] = '\0';
        u32Expires = pstCB->u32Expires;
    }
    /* known to the stack's gate before the camera hears its 200: its
     * first keep-alive may follow at once */
    SGC_Dev_NoteSource(pstCB->u32ChlIndex, u32SrcIp);
    // Common exit for a failed send: withdraws the source noted just before and returns the block
    // to idle. It locks the mutex itself, so it may only be called while the lock is not held.
    auto fail = [pstCB](uint32_t u32Ret, const char *pszWhy) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "%s", pszWhy);
        SGC_Dev_NoteSource(pstCB->u32ChlIndex, 0);
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        pstCB->u8CBStatus = SGC_CB_IDLE;
        return u32Ret;
    };
    // The lifetime put in the answer is the one configured at login, not the value the camera
    // asked for.
    uint32_t u32Ret = SGC_Send_Resp_OK(0, u32Expires, pstTrans);
    if (u32Ret != BP_OK)
        return fail(u32Ret, "Failed to Send 200OK Msg.");
    if ((u32Ret = SGC_IM_SendCatalogMsg(pstCB)) != BP_OK)
        return fail(u32Ret, "Failed to Send catalog Msg.");
    (void)SGC_IM_SendRemoveSubscribeMsg(pstCB->u32ChlIndex);
    if ((u32Ret = SGC_IM_SendSubCatalogMsg(pstCB->u32ChlIndex)) != BP_OK)
        return fail(u32Ret, "Failed to send subscribe catalog msg.");
    // Locked only after the last possible call of fail, which takes the same mutex. The keep-alive
    // time is set together with the on-line flag, so the flag does not appear beside an old time.
    std::lock_guard<std::mutex> lk(pstCB->mtx);
    pstCB->u64LastKATime = SYS_ClockMonoMs();
    pstCB->u8IsOnline = 1;
    pstCB->u8CBStatus = SGC_CB_REGISTERED;
    return BP_OK;
}

// A registered camera that authenticated again without a new challenge: its source is updated, the
// nonce dropped, the 200 sent and the subscription renewed. The Contact is not read again, so
// stAddr and u16Port keep their values.
uint32_t ProcReRegister(SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *pstTrans)
{
    uint32_t u32Expires = 0;
    uint32_t u32SrcIp = 0;
    uint16_t u16SrcPort = 0;
    SGC_MsgSource(nullptr, pstTrans, &u32SrcIp, &u16SrcPort);
    bool bOnline = false;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        u32Expires = pstCB->u32Expires;
        pstCB->szNonce[0] = '\0';
        // The source may have moved since the last REGISTER, for instance after a new NAT mapping;
        // later keep-alives are measured against this one.
        pstCB->u32SrcIp = u32SrcIp;
        pstCB->u16SrcPort = u16SrcPort;
        bOnline = pstCB->u8IsOnline == 1;
    }
    if (bOnline)
        SGC_Dev_NoteSource(pstCB->u32ChlIndex, u32SrcIp);
    const uint32_t u32Ret = SGC_Send_Resp_OK(0, u32Expires, pstTrans);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send 200OK Msg. dev: %u, err is %u.", pstCB->u32ChlIndex, u32Ret);
        return u32Ret;
    }
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        pstCB->u64LastKATime = SYS_ClockMonoMs();
        pstCB->u8CBStatus = SGC_CB_REGISTERED;
    }
    Resubscribe(pstCB->u32ChlIndex);
    return BP_OK;
}

// Only the state changes. u8IsOnline stays 1, so keep-alives are still accepted during the new
// challenge and the answering REGISTER still has to pass CheckCallID.
uint32_t ProcOnline2WaitAuth(SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *pstTrans)
{
    /* the 401 went out with the new challenge just before */
    (void)pstTrans;
    std::lock_guard<std::mutex> lk(pstCB->mtx);
    pstCB->u8CBStatus = SGC_CB_WAIT_AUTH;
    return BP_OK;
}

// The give-up handler for waiting and registered blocks alike. It ends subscription and timer,
// resets the block and then tells the login's owner, also when the camera had not yet come
// on-line. The transaction may be null.
uint32_t ProcOffline(SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *)
{
    (void)SGC_IM_SendRemoveSubscribeMsg(pstCB->u32ChlIndex);
    // Has to come before the lock below, because StopWaitTimer takes the same mutex.
    StopWaitTimer(pstCB);
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        pstCB->u8CBStatus = SGC_CB_IDLE;
        pstCB->u8IsOnline = 0;
        pstCB->szNonce[0] = '\0';
    }
    SGC_Dev_NoteSource(pstCB->u32ChlIndex, 0);
    NotifyOffline(pstCB);
    return BP_OK;
}

using ProcFn = uint32_t (*)(SGC_LOGIN_CB_S *, const VMP_SAI_TRANS_S *);
// Row is the block's state (idle, waiting, registered), column the event (give up, challenge,
// authenticated). A null entry is a refused change: an idle block can only be challenged. Example:
// registered and challenged is [2][1], ProcOnline2WaitAuth.
const ProcFn g_apfnMatrix[3][3] = {
    {nullptr, ProcFirstReg, nullptr},
    {ProcOffline, nullptr, ProcWaitAuth2Online},
    {ProcOffline, ProcOnline2WaitAuth, ProcReRegister},
};

/* An on-line camera re-registers with the Call-ID and From user it was
 * challenged with: 0, or 403 answered and 70206. */
uint32_t CheckCallID(SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *pstTrans)
{
    SAI_IE_CALL_ID_S stCallId{};
    SAI_IE_FROM_S stFrom{};
    (void)SGS_TransRead(pstTrans, SAI_IE_TYPE_CALL_ID, &stCallId);
    (void)SGS_TransRead(pstTrans, SAI_IE_TYPE_FROM, &stFrom);
    bool bSame = false;
    {
        // The lock covers comparison and logging only; the 403 is sent after it is released.
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        bSame = strncmp(stCallId.szCallId, pstCB->stRegCallId.szCallId, sizeof(stCallId.szCallId)) == 0 &&
                strncmp(stFrom.szUser, pstCB->stRegFrom.szUser, sizeof(stFrom.szUser)) == 0;
        if (!bSame) {
            char szAddr[INET_ADDRSTRLEN] = {};
            (void)inet_ntop(AF_INET, pstCB->stAddr.au8Addr, szAddr, sizeof(szAddr));
            /* both ids as terminated texts: a field may fill its array */
            char szOld[sizeof(stCallId.szCallId) + 1] = {};
            char szNew[sizeof(stCallId.szCallId) + 1] = {};
            memcpy(szOld, pstCB->stRegCallId.szCallId, sizeof(stCallId.szCallId));
            memcpy(szNew, stCallId.szCallId, sizeof(stCallId.szCallId));
            SGC_LOG(BP_LOG_ERROR, SGC_E_CALLID,
                    "CallID Conflict, dev %u, IP Addr %s, exist callid %s, new received callid %s.",
                    pstCB->u32ChlIndex, szAddr, szOld, szNew);
        }
    }
    if (bSame)
        return BP_OK;
    if (SGC_Send_Resp_ERR(403, pstTrans) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, SGC_E_SEND_ERR, "Failed to Send Msg. err is %u", SGC_E_SEND_ERR);
        return SGC_E_SEND_ERR;
    }
    return SGC_E_CALLID;
}

// Sends an error answer and passes on the caller's result, or SGC_E_SEND_ERR if sending failed.
// SGC_RM_Keepalive passes BP_OK for an off-line camera, so there a delivered 487 counts as
// handled.
uint32_t Refuse(uint32_t u32Status, const VMP_SAI_TRANS_S *pstTrans, uint32_t u32Result)
{
    if (SGC_Send_Resp_ERR(u32Status, pstTrans) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, SGC_E_SEND_ERR, "Failed to Send Msg, Msg Type %u. err is %u", u32Status, SGC_E_SEND_ERR);
        return SGC_E_SEND_ERR;
    }
    return u32Result;
}

/* REGISTER of a block waiting for authentication (1) or registered (2). */
/* A state change of the registration; a refused one is logged. */
uint32_t RegStateChange(uint32_t u32Event, SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *pstTrans)
{
    const uint32_t u32Ret = SGC_RM_ConvertCBStat(u32Event, pstCB, pstTrans);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to state proc state change, dev[%u], err[%u].", pstCB->u32ChlIndex,
                u32Ret);
    return u32Ret;
}

/* The REGISTER by its kind, once the Call-ID is known to be the block's. */
uint32_t RegByKind(SGC_LOGIN_CB_S *pstCB, uint8_t u8State, uint32_t u32Kind, const VMP_SAI_TRANS_S *pstTrans)
{
    const bool bAuth = (u32Kind & 2u) != 0;
    // Kinds 0 and 1 are never right, as they carry no Authorization. An on-line camera that
    // refreshes with kind 0 therefore gets a 401 first, and its kind 2 answer then finds the block
    // waiting.
    const bool bRight = bAuth && VerifyAuth(pstCB, pstTrans) == BP_OK;
    if (u8State == SGC_CB_WAIT_AUTH) {
        if (!bRight) {
            if (SGC_Send_Resp_ERR(487, pstTrans) != BP_OK)
                SGC_LOG(BP_LOG_ERROR, SGC_E_SEND_ERR, "Failed to Send 487 Msg. err is %u", SGC_E_SEND_ERR);
            // The result is that of the state change: 0 says the REGISTER was dealt with, not that
            // the camera was admitted.
            return RegStateChange(SGC_RM_EV_GIVE_UP, pstCB, pstTrans);
        }
    }
    else if (!bRight) {
        // The challenge goes out before the state changes; if it can't be sent the block remains
        // registered.
        const uint32_t u32Ret = SGC_Send_Resp_Auth(pstCB, pstTrans);
        if (u32Ret != BP_OK)
            return u32Ret;
        return RegStateChange(SGC_RM_EV_CHALLENGE, pstCB, pstTrans);
    }
    // Only a verified REGISTER gets here, so a log-off needs a valid digest. One sent as kind 1 is
    // challenged while registered, and its repeat as kind 3 is answered with 200 before the block
    // goes off-line.
    if (u32Kind == 3) {
        {
            std::lock_guard<std::mutex> lk(pstCB->mtx);
            pstCB->szNonce[0] = '\0';
        }
        (void)SGC_Send_Resp_OK(2, 0, pstTrans);
        return RegStateChange(SGC_RM_EV_GIVE_UP, pstCB, pstTrans);
    }
    return RegStateChange(SGC_RM_EV_AUTH, pstCB, pstTrans);
}

// REGISTER of a block that is not idle. The Call-ID is compared only while the camera is on-line;
// a camera still in its first challenge goes straight to the check by kind.
uint32_t ProcRegByState(SGC_LOGIN_CB_S *pstCB, uint8_t u8State, const VMP_SAI_TRANS_S *pstTrans)
{
    uint8_t u8Online = 0;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        u8Online = pstCB->u8IsOnline;
    }
    if (u8Online == 1) {
        const uint32_t u32Ret = CheckCallID(pstCB, pstTrans);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    const uint32_t u32Kind = RegMsgType(pstTrans);
    const uint32_t u32Ret = RegByKind(pstCB, u8State, u32Kind, pstTrans);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Check Auth Msg. err is %u", u32Ret);
        if (u8State == SGC_CB_WAIT_AUTH)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc Register Msg(%u). err is %u", u32Kind, u32Ret);
        else
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc Register msg type(%u). err is %u", u32Kind, u32Ret);
    }
    return u32Ret;
}

// Loads the login's parameters into a new or reused block and marks it off-line with no keep-alive
// seen. Texts are cut to the field limits, for example 47 characters for the GB code. Locks the
// block itself.
void InitLoginCB(SGC_LOGIN_CB_S *pstCB, const SGC_LOGIN_PARAM_S *pstParam, SGC_NOTIFY_PF pfnNotify,
                 SGC_DEV_UPDATE_PF pfnUpdate)
{
    SGC_Dev_NoteSource(pstCB->u32ChlIndex, 0);
    std::lock_guard<std::mutex> lk(pstCB->mtx);
    (void)snprintf(pstCB->szGBCode, sizeof(pstCB->szGBCode), "%.47s", pstParam->szGBCode);
    (void)snprintf(pstCB->szUserName, sizeof(pstCB->szUserName), "%.63s", pstParam->szUserName);
    (void)snprintf(pstCB->szPassword, sizeof(pstCB->szPassword), "%.63s", pstParam->szPassword);
    pstCB->u32Expires = pstParam->u32Expires;
    pstCB->u16KAInterval = pstParam->u16KAInterval;
    pstCB->u8KAFailCount = pstParam->u8KAFailCount;
    pstCB->pfnNotifyProc = pfnNotify;
    pstCB->pfnUpdateProc = pfnUpdate;
    pstCB->u64LastKATime = 0;
    pstCB->u8IsOnline = 0;
    SGC_Dev_ClearChildList(pstCB);
}

} // namespace

// The entry to the state matrix. A state or event above 2 would index outside the table and gives
// BP_E_PARAM; a null entry gives BP_E_GENERAL. pstTrans may be null only for giving up, whose
// handler ignores it.
uint32_t SGC_RM_ConvertCBStat(uint32_t u32Event, SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *pstTrans)
{
    uint8_t u8State = 0;
    {
        // Only the state is read under the lock. The handlers lock the block themselves, so it
        // must be free when they are called.
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        u8State = pstCB->u8CBStatus;
    }
    if (u8State > 2 || u32Event > 2)
        return BP_E_PARAM;
    SGC_LOG(BP_LOG_DETAIL, BP_OK, "call procFunc of matrix[%u][%u], LoginID %u.", u8State, u32Event,
            pstCB->u32ChlIndex);
    const ProcFn pfn = g_apfnMatrix[u8State][u32Event];
    if (pfn == nullptr) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "NULL procFunc of matrix[%u][%u], LoginID %u.", u8State, u32Event,
                pstCB->u32ChlIndex);
        return BP_E_GENERAL;
    }
    const uint32_t u32Ret = pfn(pstCB, pstTrans);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc cb status change: matrix[%u][%u], LoginID %u.", u8State,
                u32Event, pstCB->u32ChlIndex);
    return u32Ret;
}

// Starts the one-shot wait for the authenticated REGISTER, replacing a wait already running. The
// timer gets its own use of the block, which WaitTimeOut or StopWaitTimer gives back. The caller
// must hold a use and must not hold the mutex.
uint32_t SGC_DIM_RspWaitTimer(SGC_LOGIN_CB_S *pstCB)
{
    StopWaitTimer(pstCB);
    SGC_Dev_AddUsingCount(pstCB);
    /* the block lock is held across the registration so the expiry, which
     * takes it first, cannot miss the handle */
    std::lock_guard<std::mutex> lk(pstCB->mtx);
    BP_TMR_S stTmr = {BP_TMR_ONESHOT, SGC_AUTH_WAIT_MS, WaitTimeOut, pstCB, 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(SGC_GetModHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_SEVERE, u32Ret, "[err:%u]Failed to reg Register timer, dev[%u].", u32Ret, pstCB->u32ChlIndex);
        pstCB->u32RegWaitTimer = 0;
        {
            // No timer exists, so its use is taken back here by hand while the block's mutex is
            // still held. The count has its own mutex, taken inside the block's.
            std::lock_guard<std::mutex> lkCount(pstCB->mtxCount);
            if (pstCB->u8UsingCount > 1)
                pstCB->u8UsingCount--; /* the caller still holds one: never the last */
        }
        return u32Ret;
    }
    pstCB->u32RegWaitTimer = stTmr.u32TimerId;
    return BP_OK;
}

// Entry for each REGISTER: checks the required fields, finds the block by the From user and acts
// on its state. The block found carries a use that is released at the end, so a new return after
// the lookup must release it too.
uint32_t SGC_RM_RegisterProc(const VMP_SAI_TRANS_S *pstTrans)
{
    const char *apszMissing[] = {"There is no callid ie in sai register message",
                                 "There is no cseq ie in sai register message",
                                 "There is no From ie in sai register message"};
    // Runs parallel to the texts above: index i names the field and its log line, so both arrays
    // must keep the same order.
    const uint32_t au32Need[] = {SAI_IE_TYPE_CALL_ID, SAI_IE_TYPE_CSEQ, SAI_IE_TYPE_FROM};
    for (uint32_t i = 0; i < 3; i++) {
        if (SGS_TransField(pstTrans, au32Need[i]) == nullptr) {
            SGC_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "%s", apszMissing[i]);
            return Refuse(406, pstTrans, SAI_ERR_IE_NOT_FOUND);
        }
    }
    SAI_IE_FROM_S stFrom{};
    SAI_IE_CONTACT_S stContact{};
    (void)SGS_TransRead(pstTrans, SAI_IE_TYPE_FROM, &stFrom);
    const bool bContact = SGS_TransRead(pstTrans, SAI_IE_TYPE_CONTACT, &stContact);
    char szCode[48] = {};
    (void)snprintf(szCode, sizeof(szCode), "%.47s", stFrom.szUser);
    // Done before the block is looked up, so a camera nobody has logged in is offered to the find
    // list too, although it is then answered 404. A failure here does not stop the registration.
    uint32_t u32Ret = SGC_Dev_AddNodeToFindList(&stFrom, &stContact, true, bContact);
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_DETAIL, u32Ret, "Failed to add node to device find list.Dev code:%s.Err code %u", szCode,
                u32Ret);
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCBByCode(szCode);
    if (pstCB == nullptr) {
        SGC_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Failed to find block, DeviceID: %s", szCode);
        return Refuse(404, pstTrans, BP_E_NOTFOUND);
    }
    // The awaited REGISTER may be this one, so the wait ends before the state is read; otherwise
    // the expiry could take the block off-line while the message is being handled.
    StopWaitTimer(pstCB);
    uint8_t u8State = 0;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        u8State = pstCB->u8CBStatus;
    }
    // An idle block challenges any REGISTER, even one that brings an Authorization, since it has
    // no nonce that could be answered.
    if (u8State == SGC_CB_IDLE) {
        u32Ret = SGC_RM_ConvertCBStat(SGC_RM_EV_CHALLENGE, pstCB, pstTrans);
        if (u32Ret != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to state proc (%u) to (%u), dev[%u].", 0u, 1u, pstCB->u32ChlIndex);
    } else if (u8State == SGC_CB_WAIT_AUTH || u8State == SGC_CB_REGISTERED) {
        u32Ret = ProcRegByState(pstCB, u8State, pstTrans);
        if (u32Ret != BP_OK && u8State == SGC_CB_WAIT_AUTH)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc Auth Msg, err %u.", u32Ret);
        else if (u32Ret != BP_OK)
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Fail to proc reg msg, device offline, err %u, dev[%u].", u32Ret,
                    pstCB->u32ChlIndex);
    } else {
        u32Ret = BP_E_PARAM;
    }
    if (u32Ret != BP_OK)
        SGC_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Fail to proc reg msg. dev[%u]", u32Ret, pstCB->u32ChlIndex);
    SGC_Dev_ReleaseDev(pstCB);
    return u32Ret;
}

// BP_OK if the camera is on-line and the message came from the address and port of its last
// authenticated REGISTER. Otherwise a 403 is sent here, so the caller must not answer the
// transaction again.
uint32_t SGC_RM_CheckSource(SGC_LOGIN_CB_S *pstCB, const VMP_SAI_TRANS_S *pstTrans)
{
    uint32_t u32Ip = 0;
    uint16_t u16Port = 0;
    SGC_MsgSource(nullptr, pstTrans, &u32Ip, &u16Port);
    bool bOk = false;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        bOk = pstCB->u8IsOnline == 1 && u32Ip == pstCB->u32SrcIp && u16Port == pstCB->u16SrcPort;
    }
    if (bOk)
        return BP_OK;
    SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Message for dev %u from %x:%u, not where it registered.", pstCB->u32ChlIndex,
            u32Ip, u16Port);
    return Refuse(403, pstTrans, BP_E_GENERAL);
}

// Handles a keep-alive: pstXlat gives the device it speaks for, pstTrans the SIP fields and the
// transaction to answer. The last keep-alive time moves only if sender, on-line state and source
// all agree.
uint32_t SGC_RM_Keepalive(const VMP_SAI_TRANS_S *pstTrans, const SAI_MSG_HEAD_S *pstXlat)
{
    PTM_CMD_HEAD_S stHead{};
    if (SAI_ReadIE(pstXlat, IE_TYPE_CMD_INFO, &stHead) != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get Dev Info IE Failed, err[%u]", SAI_ERR_IE_NOT_FOUND);
        return SAI_ERR_IE_NOT_FOUND;
    }
    // The id comes from the message and is used as a text from here on, so it is terminated first;
    // up to 47 characters remain.
    stHead.szDeviceID[47] = '\0';
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCBByCode(stHead.szDeviceID);
    if (pstCB == nullptr) {
        SGC_LOG(BP_LOG_DETAIL, BP_E_NOTFOUND, "Failed to find block, devcode[%s].", stHead.szDeviceID);
        return Refuse(404, pstTrans, BP_E_NOTFOUND);
    }
    SAI_IE_FROM_S stFrom{};
    (void)SGS_TransRead(pstTrans, SAI_IE_TYPE_FROM, &stFrom);
    uint32_t u32Ret = BP_OK;
    uint8_t u8Online = 0;
    uint16_t u16KA = 0;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        u8Online = pstCB->u8IsOnline;
        u16KA = pstCB->u16KAInterval;
    }
    if (strncmp(stFrom.szUser, stHead.szDeviceID, 48) != 0) {
        /* one camera must not keep another alive */
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Keepalive of %s sent as %.48s.", stHead.szDeviceID, stFrom.szUser);
        u32Ret = Refuse(403, pstTrans, BP_E_GENERAL);
    } else if (u8Online == 1) {
        u32Ret = SGC_RM_CheckSource(pstCB, pstTrans);
        if (u32Ret == BP_OK) {
            {
                std::lock_guard<std::mutex> lk(pstCB->mtx);
                // Renewed before the answer is sent: the camera has been heard, even if its 200
                // then fails to go out.
                pstCB->u64LastKATime = SYS_ClockMonoMs();
            }
            u32Ret = SGC_Send_Resp_OK(1, u16KA, pstTrans);
            if (u32Ret != BP_OK)
                SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send 200OK Msg. err is %u", u32Ret);
        }
    } else {
        SGC_LOG(BP_LOG_DETAIL, BP_OK, "Device is offline, dev: %u", pstCB->u32ChlIndex);
        // A camera taken for off-line gets 487 and its keep-alive time is left alone; a keep-alive
        // can't bring it on-line, only a REGISTER can.
        u32Ret = Refuse(487, pstTrans, BP_OK);
    }
    SGC_Dev_ReleaseDev(pstCB);
    return u32Ret;
}

// Logs a channel in, either by refilling the block it already has or by adding a new one. Id 0 and
// a null parameter set are refused. No message is sent: the camera comes on-line with its own
// REGISTER.
uint32_t SGC_RM_LoginBlock(uint32_t u32LoginId, const SGC_LOGIN_PARAM_S *pstParam, SGC_NOTIFY_PF pfnNotify,
                           SGC_DEV_UPDATE_PF pfnUpdate)
{
    if (u32LoginId == 0 || pstParam == nullptr) {
        SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCB(u32LoginId);
    if (pstCB != nullptr) {
        // A wait begun under the former login must not expire into the new one.
        StopWaitTimer(pstCB);
        InitLoginCB(pstCB, pstParam, pfnNotify, pfnUpdate);
        SGC_Dev_ReleaseDev(pstCB);
        return BP_OK;
    }
    SGC_LOG(BP_LOG_DETAIL, BP_OK, "Failed to find block, need alloc");
    pstCB = SGC_Dev_AllocLoginCB(u32LoginId);
    if (pstCB == nullptr)
        return BP_E_NOMEM;
    InitLoginCB(pstCB, pstParam, pfnNotify, pfnUpdate);
    // This first use belongs to the list and is given back in SGC_RM_LogoutBlock. The block is
    // filled and counted before it is added, so a lookup can't find it half set up.
    pstCB->u8UsingCount = 1;
    SGC_Dev_AddLoginCB(pstCB);
    return BP_OK;
}

// Logs a channel out: ends subscription and timer, unlinks the block and drops its uses. The
// login's notify callback is not called from here, unlike in ProcOffline.
uint32_t SGC_RM_LogoutBlock(uint32_t u32LoginId)
{
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCB(u32LoginId);
    if (pstCB == nullptr) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find block, dev[%u]", u32LoginId);
        return BP_E_GENERAL;
    }
    (void)SGC_IM_SendRemoveSubscribeMsg(u32LoginId);
    StopWaitTimer(pstCB);
    SGC_LOG(BP_LOG_NOTICE, BP_OK, "Logout, LoginID:%u.", u32LoginId);
    /* a holder that releases later must not free the block of a new login
     * of the channel: the old block leaves the list now */
    SGC_Dev_UnlinkLoginCB(pstCB);
    // Two releases: one for the lookup above, one for the use set to 1 at login. Another holder
    // keeps the block alive until its own release; this function must not touch pstCB afterwards.
    SGC_Dev_ReleaseDev(pstCB);
    SGC_Dev_ReleaseDev(pstCB);
    return BP_OK;
}

#undef SGC_LOG
