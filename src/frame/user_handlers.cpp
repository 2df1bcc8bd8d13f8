/*
 * The module "user": its requests (logins and logouts, keep-alives, account
 * administration, IP access lists), events, maintenance prints and the
 * gateway's bind check.
 */
#include "src/frame/user_func.h"
#include "src/frame/core_proc.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/conf/conf_ability.h"
#include "src/frame/adpt.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_mod.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_sysval.h"
#include "src/frame/core_text.h"
#include "src/net/cloud_login_stub.h"
#include "src/net/net_login_func.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_user.h"

#include "src/frame/user_internal.h"

/* ---- Handlers ---------------------------------------------------------------------- */

namespace user {
namespace {

/* What the login road decided after the password. */
struct LOGIN_STATE_S {
    // Result of BP_JudgeStrongPasswd: 0 makes SendLoginRsp report a weak password. The starting
    // value 1 stands when the password was not judged, so such a login is reported as not weak.
    uint32_t u32Strong = 1;
    // Local flag set by USER_WeakPwdDecide and sent back in the login response. It stays 1 when
    // the weak-password rule does not apply.
    uint32_t u32Local = 1;
    // Set when the password was accepted by CLOUD_CheckDynamicPwd. Such a login skips IsStrongPwd
    // and later the IP access lists.
    bool bCloud = false;
};

/* The weak-password rule for a login; 0 or the refusal. */
uint32_t IsStrongPwd(VMP_USER_LOGIN_MSG_S *pstMsg, LOGIN_STATE_S *pstState)
{
    // True when the login names a recorder address and that address is IPv6. ProcUserLogIn repeats
    // the same test to leave out the IP access lists.
    const bool bV6 =
        pstMsg->stDevAddr.u32Present == 1 && pstMsg->stDevAddr.Body()->stDevAddr.u16Family == BP_ADDR_FAMILY_IPV6;
    pstState->u32Strong = 1;
    pstState->u32Local = 1;
    // Without the scrambled password there is nothing to judge, and IPv6 recorder addresses are
    // left out of the rule. Both cases accept the login with the strong and local values just set,
    // without reading the configuration.
    if (pstMsg->stCipher.u32Present != 1 || bV6)
        return 0;
    USER_WEAK_IN_S stIn{};
    // The structure starts zeroed, so the network answers are 0 unless asked for below. The flag
    // starts at its factory value 1 and Cfg_Get overwrites it.
    stIn.u32Flag = 1;
    uint32_t u32Ret = Cfg_Get(CFG_WEAK_PASSWD_CMD, &stIn.u32Flag);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Fail to get weak passwd local login flag cfg");
        return u32Ret;
    }
    char szPlain[24];
    (void)Unscramble(pstMsg->stCipher.Body()->szCipher, szPlain);
    u32Ret = BP_JudgeStrongPasswd(szPlain, &stIn.u32Strong);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Judge strong passwd failed.");
        return u32Ret;
    }
    USER_LOG(BP_LOG_DETAIL, 0, "bIsStrongPasswd:%d.", static_cast<int>(stIn.u32Strong));
    stIn.u8LoginType = pstMsg->stLoginType.Body()->u8LoginType;
    // The network questions matter only while the flag is 1, the recorder's address is known and
    // the login kind is neither 1 nor 2. Otherwise u32NetAsked stays 0, which tells
    // USER_WeakPwdDecide that the zeros in PPP, PUB and SAME are not answers. A failure in one of
    // the three calls refuses the login with that call's code.
    if (stIn.u32Flag == 1 && pstMsg->stDevAddr.u32Present == 1 && stIn.u8LoginType != 1 && stIn.u8LoginType != 2) {
        stIn.u32NetAsked = 1;
        const BP_ADDR_S *pstDev = &pstMsg->stDevAddr.Body()->stDevAddr;
        if ((u32Ret = NET_IsPPPNet(pstDev, &stIn.u32PPP)) != 0) {
            USER_LOG(BP_LOG_ERROR, u32Ret, "Judge server ip is ppp network failed.");
            return u32Ret;
        }
        if ((u32Ret = NET_JudegServIPIsPubNetwork(pstDev, &stIn.u32Pub)) != 0) {
            USER_LOG(BP_LOG_ERROR, u32Ret, "Judge server ip is public network failed.");
            return u32Ret;
        }
        if ((u32Ret = NET_JudegUserIPIsSameOrPrivateNet(&pstMsg->stClientAddr.Body()->stAddr, &stIn.u32Same)) != 0) {
            USER_LOG(BP_LOG_ERROR, u32Ret, "Judge user ip is same or private network failed.");
            return u32Ret;
        }
        USER_LOG(BP_LOG_DETAIL, 0, "bIsPubNetworkFlag:%d, bIsSameOrPrivateNet:%d.", static_cast<int>(stIn.u32Pub),
                 static_cast<int>(stIn.u32Same));
    }
    // The strength is stored before the decision, so it is kept even when USER_WeakPwdDecide
    // refuses with 50810.
    pstState->u32Strong = stIn.u32Strong;
    return USER_WeakPwdDecide(&stIn, &pstState->u32Local);
}

/* The KORVI (HTTP digest) login: 0 with IE 0's password replaced by the
 * stored one, 50814 for a handle already logged in, else the failure. */
uint32_t ProcKorviLogin(VMP_USER_LOGIN_MSG_S *pstMsg)
{
    // The digest fields all come from this optional IE, so a login of kind 5 without it fails
    // here. ProcUserLogIn counts that as a failed login, like a wrong digest.
    if (pstMsg->stKorvi.u32Present != 1) {
        USER_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param: pstIEKORVIInfo");
        return BP_E_PARAM;
    }
    VMP_KORVI_LOGIN_S *pstK = pstMsg->stKorvi.Body();
    char szName[21] = {};
    // The name is cut to the 19 stored characters before any lookup, so the account, the login
    // node and the digest all use the same form.
    CopyText(szName, sizeof(szName), pstK->szUserName, USER_NAME_STORED_LEN);
    USER_INFO_S stUser{};
    {
        // The account is copied out under the read lock, so the digest can be computed later
        // without holding it and without a pointer into a list that may change.
        std::shared_lock lk(g_stUser.mtxUsers);
        const USER_INFO_S *pstUser = FindUser(szName);
        if (pstUser == nullptr)
            return USER_ERR_NO_USER;
        stUser = *pstUser;
    }
    uint32_t u32Id = 0;
    // A handle that is a decimal from 1000 upwards may be the id of an existing login. If that id
    // belongs to this name, the answer is 50814, which ProcUserLogIn sends as a refusal without
    // counting a failure. A handle that does not parse, or has no matching login, goes on to the
    // digest check.
    if (USER_ParseKorviHandle(pstK->szHandle, &u32Id) == 0) {
        std::shared_lock lk(g_stUser.mtxOnline);
        if (FindLogin(u32Id, szName) != nullptr) {
            USER_LOG(BP_LOG_DETAIL, 0, "Finish to check KORVI login");
            return USER_ERR_KORVI_LOGIN;
        }
    }
    USER_LOG(BP_LOG_DETAIL, 0, "Handle is not exesit");
    USER_LOG(BP_LOG_DETAIL, 0, "Finish to check KORVI login");
    // Each buffer is one byte longer than the field copied into it and starts zeroed. A field
    // filled to its last byte therefore still ends in a NUL: 32 characters of realm go into 33
    // bytes, for example.
    char szRealm[33] = {}, szResp[65] = {}, szMethod[33] = {}, szHandle[33] = {};
    std::string strUri(pstK->szUri, strnlen(pstK->szUri, sizeof(pstK->szUri)));
    memcpy(szRealm, pstK->szRealm, 32);
    memcpy(szResp, pstK->szResponse, 64);
    memcpy(szMethod, pstK->szMethod, 32);
    memcpy(szHandle, pstK->szHandle, 32);
    char szQop[9] = {}, szCnonce[65] = {}, szNc[13] = {};
    // The handle takes the nonce's place in the digest. The last three pointers stay null unless
    // the second IE supplies qop, cnonce and nc, and a null pszQop means a digest without qop.
    USER_DIGEST_S stCtx{szName, szRealm, szHandle, strUri.c_str(), szResp, nullptr, nullptr, nullptr};
    /* The body once, checked: the copies then never read from a null body. */
    const auto *pstDigest = pstMsg->stKorviDigest.u32Present == 1 ? pstMsg->stKorviDigest.Body() : nullptr;
    if (pstDigest != nullptr) {
        memcpy(szQop, pstDigest->szQop, 8);
        memcpy(szCnonce, pstDigest->szCnonce, 64);
        memcpy(szNc, pstDigest->szNc, 12);
        stCtx.pszQop = szQop;
        stCtx.pszCnonce = szCnonce;
        stCtx.pszNc = szNc;
    }
    uint32_t u32Ret = CheckDigestResponse(szMethod, &stCtx, stUser.szPlainPwd);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to authenticate by http protocol");
        return u32Ret;
    }
    // The account IE now carries the stored password, so the comparison in ProcUserLogIn succeeds
    // and this login passes through the same IsStrongPwd step as a plain one. The last byte is
    // forced to NUL to keep the field a terminated string.
    VMP_LOGIN_ACCOUNT_S *pstAcc = pstMsg->stAccount.Body();
    memcpy(pstAcc->szPassword, stUser.szPassword, sizeof(pstAcc->szPassword));
    pstAcc->szPassword[63] = '\0';
    // The scrambled password is replaced as well, so the strength check and SaveLoginPasswd work
    // on the account's own stored value and not on what the client sent.
    if (pstMsg->stCipher.u32Present == 1)
        memcpy(pstMsg->stCipher.Body()->szCipher, stUser.szCipher, 80);
    return 0;
}

/* Keeps the plain password of IE 697 of an accepted login when it differs
 * from the stored one. */
void SaveLoginPasswd(VMP_USER_LOGIN_MSG_S *pstMsg)
{
    char szPlain[24];
    if (!Unscramble(pstMsg->stCipher.Body()->szCipher, szPlain))
        return;
    // The exclusive lock is needed because the entry is changed in place and then written to the
    // store. FindUser returns a pointer into the list that is valid only while the lock is held.
    std::unique_lock lk(g_stUser.mtxUsers);
    USER_INFO_S *pstUser = FindUser(pstMsg->stAccount.Body()->szUserName);
    if (pstUser == nullptr) {
        char szShown[21] = {}; /* the name field need not end in a zero */
        snprintf(szShown, sizeof(szShown), "%.20s", pstMsg->stAccount.Body()->szUserName);
        USER_LOG(BP_LOG_ERROR, USER_ERR_NO_USER, "Can't find user [%s]!", szShown);
        return;
    }
    /* The login just proved the account: its plain password is what the
     * client says it is. */
    if (memcmp(szPlain, pstUser->szPlainPwd, 21) == 0)
        return;
    memcpy(pstUser->szPlainPwd, szPlain, sizeof(pstUser->szPlainPwd));
    memcpy(pstUser->szCipher, pstMsg->stCipher.Body()->szCipher, 80);
    if (Cfg_Set(CFG_USER_LIST_CMD, pstUser) != 0)
        USER_LOG(BP_LOG_ERROR, BP_E_FILE, "Modify User Conf File failed!");
}

// Builds and sends the positive answer to a login whose node already exists. A non-zero return
// makes ProcUserLogIn drop that node again, so a client that got no answer does not hold a login.
uint32_t SendLoginRsp(VMP_USER_LOGIN_MSG_S *pstMsg, uint32_t u32LoginID, const LOGIN_STATE_S &stState)
{
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg, err[%u]", u32Ret);
        return u32Ret;
    }
    // These three IEs are marked present before encoding, because the encoder lays out the
    // response from those marks. Their values are written into the bodies afterwards.
    pstMsg->stDefaultPwd.u32Present = 1;
    pstMsg->stLocalLogin.u32Present = 1;
    pstMsg->stWeakPwd.u32Present = 1;
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        BP_FreeMsgData(pstMsg->pstRspMsg);
        pstMsg->pstRspMsg = nullptr;
        return u32Ret;
    }
    const VMP_LOGIN_ACCOUNT_S *pstAcc = pstMsg->stAccount.Body();
    char szAdminPwd[64] = {};
    // The client is told that the administrator still uses the factory password. This needs three
    // things: the account is the administrator, the factory password can be read, and it matches
    // the password in the account IE. If the read fails, the answer is 0.
    const bool bDefaultPwd = IsAdmin(pstAcc->szUserName) && Cfg_Get(CFG_ADMIN_PASSWD_CMD, szAdminPwd) == 0 &&
                             strncmp(szAdminPwd, pstAcc->szPassword, 64) == 0;
    pstMsg->stDefaultPwd.Body()->u32Value = bDefaultPwd ? 1 : 0;
    // Weak is the inverse of strong: 0 gives 1 and 1 gives 0. Any larger value gives 0 too,
    // because the unsigned subtraction 1 - 2 would wrap to a huge number.
    pstMsg->stWeakPwd.Body()->u32Value = stState.u32Strong < 2 ? 1 - stState.u32Strong : 0;
    pstMsg->stLocalLogin.Body()->u32Value = stState.u32Local;
    VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    pstLog->stUserAddr = pstMsg->stClientAddr.Body()->stAddr;
    pstLog->u32LoginID = u32LoginID;
    CopyText(pstLog->szUserName, sizeof(pstLog->szUserName), pstAcc->szUserName, USER_NAME_STORED_LEN);
    CONF_DEV_ABILITY_S stAbility{};
    CONF_Devmgr_GetDevAbility(&stAbility);
    // The whole IE is cleared first, so any part of it beyond the copied CONF_DEV_ABILITY_S is
    // sent as zeros.
    memset(pstMsg->stAbility.Body(), 0, sizeof(VMP_DEV_ABILITY_S));
    memcpy(pstMsg->stAbility.Body(), &stAbility, sizeof(stAbility));
    // The message is taken out of the object before sending. It is freed here whether or not the
    // send succeeds, and the object must not keep a pointer to it.
    BP_MSG_HEAD_S *pstRsp = pstMsg->pstRspMsg;
    pstMsg->pstRspMsg = nullptr;
    pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = 0;
    u32Ret = BP_SendRespMsg(g_stUser.hMod, pstRsp);
    BP_FreeMsgData(pstRsp);
    if (u32Ret != 0)
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg, err=%d", static_cast<int>(u32Ret));
    return u32Ret;
}

/* A refused login: IE 2, 500 and 11 as encoded, IE 692 when the failed-login
 * table gave tries and seconds. */
uint32_t SendSELogRsp(VMP_USER_LOGIN_MSG_S *pstMsg, const SE_RESULT_S *pstSe, uint32_t u32Status)
{
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret == 0) {
        // Presence has to be settled before encoding. The lock information is included only when
        // the caller passed a result that holds something.
        pstMsg->stLockInfo.u32Present = pstSe != nullptr && pstSe->bHave ? 1 : 0;
        u32Ret = VMP_Encode_Rsp(pstMsg);
    }
    // If the full answer cannot be built, the client still gets a plain refusal with the status
    // through SendCommRsp. The build error is returned all the same, so the caller can tell that
    // the detailed answer was not sent.
    if (u32Ret != 0) {
        if (pstMsg->pstRspMsg != nullptr)
            BP_FreeMsgData(pstMsg->pstRspMsg);
        pstMsg->pstRspMsg = nullptr;
        SendCommRsp(pstMsg->pstReqMsg, false, u32Status);
        return u32Ret;
    }
    if (pstMsg->stLockInfo.u32Present == 1) {
        pstMsg->stLockInfo.Body()->u8TriesLeft = pstSe->u8Tries;
        pstMsg->stLockInfo.Body()->u16SecsLeft = pstSe->u16Secs;
    }
    BP_MSG_HEAD_S *pstRsp = pstMsg->pstRspMsg;
    pstMsg->pstRspMsg = nullptr;
    pstRsp->u8Type = BP_MSG_TYPE_RSP_FAIL;
    // The message header holds a 16-bit status. The module's own codes fit: the largest, 51306, is
    // below 65536.
    pstRsp->u16Status = static_cast<uint16_t>(u32Status);
    u32Ret = BP_SendRespMsg(g_stUser.hMod, pstRsp);
    if (u32Ret != 0)
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg[%lu]", static_cast<unsigned long>(u32Ret));
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}

/* The hot-standby account logs in only from a configured backup server
 * that is online: 0, or the refusal. */
uint32_t BackupUserLoginCheck(const BP_ADDR_S &stClient)
{
    CORE_CFG_HA_WORK_MODE_S stMode{};
    uint32_t u32Ret = Cfg_Get(CFG_HA_WORK_MODE_CMD, &stMode);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Get HA work mode failed.");
        return u32Ret;
    }
    // Work mode 1 refuses with the same code as an unknown account.
    if (stMode.u8WorkMode == 1) {
        USER_LOG(BP_LOG_ERROR, USER_ERR_NO_USER, "Invalid work mode.");
        return USER_ERR_NO_USER;
    }
    CORE_CFG_HA_BACKUP_NUM_S stNum{};
    u32Ret = Cfg_Get(CFG_HA_BACKUP_NUM_CMD, &stNum);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Get backup serv num failed.");
        return u32Ret;
    }
    // With no backup server configured no client can match, so the server records are not read at
    // all.
    if (stNum.u32Num == 0)
        return USER_ERR_NO_USER;
    /* The first u32Num servers, by index. */
    struct SERVERS_S {
        uint32_t u32Num;
        std::vector<CORE_CFG_HA_SERVER_S> vec;
    } stServers{stNum.u32Num, {}};
    CORE_CFG_HA_SERVER_S stRec{};
    u32Ret = Cfg_ForEach(
        CFG_HA_SERVER_CMD, &stRec,
        [](const void *pRecord, void *pvArg) {
            auto *pst = static_cast<SERVERS_S *>(pvArg);
            const auto *pstRec = static_cast<const CORE_CFG_HA_SERVER_S *>(pRecord);
            // Records at or above the configured count are ignored even if they are still stored.
            // With a count of 2, the records with index 0 and 1 are used and one with index 2 is
            // not.
            if (pstRec->u32Index < pst->u32Num)
                pst->vec.push_back(*pstRec);
            return true;
        },
        &stServers);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Get backup serv info failed.");
        return u32Ret;
    }
    for (const auto &st : stServers.vec) {
        // The whole address structure is compared byte for byte, family included. The first server
        // with that address decides: online gives 0, offline gives 51306, and later records are
        // not looked at.
        if (memcmp(&st.stAddr, &stClient, sizeof(BP_ADDR_S)) != 0)
            continue;
        if (st.u8Online != 0)
            return 0;
        USER_LOG(BP_LOG_ERROR, USER_ERR_BACKUP_OFFLINE, "Backup user is offline, login forbid.");
        return USER_ERR_BACKUP_OFFLINE;
    }
    // The client is none of the configured servers, so it gets the answer for an unknown account.
    USER_LOG(BP_LOG_ERROR, USER_ERR_NO_USER, "No such user.");
    return USER_ERR_NO_USER;
}

/* Anyone who knows the device serial number can compute the password of
 * the day, so it counts only while the box's setting offers it. */
bool DayPasswdOffered()
{
    // A setting that cannot be read counts as not offered, and so does any value other than 1.
    uint32_t u32On = 0;
    return Cfg_Get(CFG_DAY_PASSWD_CMD, &u32On) == 0 && u32On == 1;
}

/* Whether pszPwd (64 characters compared) is the maintenance password of
 * the day; callers check that it is offered first and log each use. */
bool IsDayPasswd(const char *pszPwd)
{
    DRV_SYS_BASIC_INFO_S stInfo{};
    uint32_t u32Ret = DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stInfo, sizeof(stInfo));
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dev SN. ret is %u", u32Ret);
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dev SN!");
        return false;
    }
    // The serial number is terminated by hand because the driver fills a fixed-size field and the
    // password function reads it as a string.
    stInfo.szSerialNo[sizeof(stInfo.szSerialNo) - 1] = '\0';
    char szDay[BP_DAY_PASSWD_SIZE] = {};
    u32Ret = BP_GetNewEncryptPasswd4Today(stInfo.szSerialNo, szDay);
    // A failure to compute the password and a mismatch both end as false. The log line tells them
    // apart by its code: the function's own error or 50801.
    if (u32Ret != 0 || strncmp(szDay, pszPwd, sizeof(szDay)) != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret != 0 ? u32Ret : USER_ERR_PASSWD, "Failed to check new encrpt ppwd");
        return false;
    }
    return true;
}

/* The last password the login tries: only the administrator may use the
 * password of the day. */
bool DynamicPwdCheck(const char *pszName, const char *pszPwd)
{
    // The setting is tested first, so while the password of the day is off a wrong password leaves
    // no extra log lines and does not query the driver.
    if (!DayPasswdOffered())
        return false;
    if (!IsAdmin(pszName)) {
        USER_LOG(BP_LOG_ERROR, USER_ERR_PASSWD, "It is not admin, no permission");
        return false;
    }
    return IsDayPasswd(pszPwd);
}

/* Where a login really comes from, for the failed-login table. Through the
 * gateway, its source IE (a login from the gateway without one is refused:
 * false); from inside the process, the client address the login names. */
bool LoginSource(VMP_USER_LOGIN_MSG_S *pstMsg, USER_SE_SOURCE_S *pstSource)
{
    // This address is the final one for requests from inside the process. For gateway requests it
    // is replaced below by the address the gateway recorded.
    pstSource->stAddr = pstMsg->stClientAddr.Body()->stAddr;
    pstSource->bDatagram = false;
    if (!FromGateway(pstMsg->pstReqMsg))
        return true;
    // The IE must have exactly the expected size, since the whole structure is copied out of it. A
    // missing or odd-sized IE refuses the login before any password work.
    BP_MSG_IE_S *pstIe = nullptr;
    if (BP_FindMsgIE(pstMsg->pstReqMsg, ADPT_IE_REQ_SOURCE, &pstIe) != BP_OK ||
        pstIe->u16Len != sizeof(ADPT_REQ_SOURCE_S))
        return false;
    ADPT_REQ_SOURCE_S stGw{};
    memcpy(&stGw, BP_IeBody(pstIe), sizeof(stGw));
    pstSource->stAddr = stGw.stAddr;
    // Every transport except TCP counts as datagram. The failed-login table limits such logins to
    // a share of its nodes, 50 of 100.
    pstSource->bDatagram = stGw.u8Transport != ADPT_TRANSPORT_TCP;
    return true;
}

// Serves a login in three stages: cheap refusals first, then the password, then the bookkeeping of
// an accepted login. Each refusal sends its own answer and returns the same code. The three locks
// are taken one after the other in separate blocks, never nested, which keeps the module's locking
// rule.
uint32_t ProcUserLogIn(VMP_MSG_OBJ_S *pstObj, void *)
{
    // Counted before decoding, so even a malformed login request raises the number that
    // USER_CredentialChecks reports.
    USER_NoteCredentialCheck();
    auto *pstMsg = VMP_As<VMP_USER_LOGIN_MSG_S>(pstObj);
    uint32_t u32Ret = DecodeReqOrReply(pstObj, pstMsg, true);
    if (u32Ret != 0)
        return u32Ret;
    VMP_LOGIN_ACCOUNT_S *pstAcc = pstMsg->stAccount.Body();
    /* The stored form: the account, its failed-login node and its login
     * node all go by it. */
    char szName[21] = {};
    CopyText(szName, sizeof(szName), pstAcc->szUserName, USER_NAME_STORED_LEN);
    const BP_ADDR_S stClient = pstMsg->stClientAddr.Body()->stAddr;
    const uint8_t u8Kind = pstMsg->stLoginType.Body()->u8LoginType;
    USER_SE_SOURCE_S stSource{};
    if (!LoginSource(pstMsg, &stSource)) {
        USER_LOG(BP_LOG_ERROR, BP_E_PARAM, "Login of [%s] without its source refused", szName);
        return SendSELogRsp(pstMsg, nullptr, BP_E_PARAM), BP_E_PARAM;
    }

    /* Checks before the password. */
    bool bHaveUser = false;
    {
        // Unknown names stop here and never reach SeAddFailure, so made-up names take up no nodes
        // in the failed-login table.
        std::shared_lock lk(g_stUser.mtxUsers);
        bHaveUser = FindUser(szName) != nullptr;
    }
    if (!bHaveUser) {
        USER_LOG(BP_LOG_ERROR, USER_ERR_NO_USER, "No Such User!");
        return SendSELogRsp(pstMsg, nullptr, USER_ERR_NO_USER), USER_ERR_NO_USER;
    }
    {
        std::lock_guard lk(g_stUser.mtxSe);
        // Expired nodes are reclaimed before the lookup and the room check, so old entries neither
        // block this client nor count against the limits.
        SeReclaimExpired();
        const USER_SE_NODE_S *pstSe = SeFind(stSource.stAddr, szName);
        // Only a new pair needs room. A source that already has a node for this account may go on
        // even when the table is full, because a further failure reuses that node.
        if (pstSe == nullptr && SeNoRoomFor(stSource)) {
            USER_LOG(BP_LOG_ERROR, USER_ERR_MAX_SE_IP, "Max SELogin IP!");
            SendSELogRsp(pstMsg, nullptr, USER_ERR_MAX_SE_IP);
            return USER_ERR_MAX_SE_IP;
        }
        // A locked pair is refused without looking at the password, so even the right one is not
        // accepted until the lock ends. The answer carries zero tries and the seconds still to
        // wait.
        if (pstSe != nullptr && pstSe->u32Locked == 1) {
            SE_RESULT_S stSe{true, 0, pstSe->u16SecsLeft};
            SendSELogRsp(pstMsg, &stSe, USER_ERR_IP_LOCKED);
            return USER_ERR_IP_LOCKED;
        }
    }
    {
        std::shared_lock lk(g_stUser.mtxOnline);
        // The limit is checked before the password, so at 128 logins the client is told so whether
        // or not its password was right.
        if (OnlineNumLocked() >= USER_MAX_LOGIN) {
            USER_LOG(BP_LOG_ERROR, USER_ERR_MAX_LOGIN, "Max Login User!");
            SendSELogRsp(pstMsg, nullptr, USER_ERR_MAX_LOGIN);
            return USER_ERR_MAX_LOGIN;
        }
    }
    const bool bBackup = NameEq(szName, USER_NAME_BACKUP);
    if (bBackup) {
        u32Ret = BackupUserLoginCheck(stClient);
        if (u32Ret != 0) {
            USER_LOG(BP_LOG_ERROR, u32Ret, "Backup user login check failed");
            SendSELogRsp(pstMsg, nullptr, u32Ret);
            return u32Ret;
        }
    }

    /* The password. */
    LOGIN_STATE_S stState;
    uint32_t u32Fail = 0;  /* a counted failure */
    uint32_t u32Refuse = 0; /* an uncounted refusal */
    // The account "default" exists to hold rights but cannot log in. Its password is not compared,
    // and each attempt is counted as a wrong password.
    if (NameEq(szName, USER_NAME_DEFAULT)) {
        StartBuzzer();
        u32Fail = USER_ERR_PASSWD;
    } else {
        // Kind 5 is the digest login. On success it falls through to the ordinary comparison
        // below, which then matches because ProcKorviLogin has put the stored password into the
        // account IE.
        if (u8Kind == 5) {
            u32Ret = ProcKorviLogin(pstMsg);
            if (u32Ret == USER_ERR_KORVI_LOGIN) {
                USER_LOG(BP_LOG_DETAIL, 0, "User has logged in");
                u32Refuse = u32Ret;
            } else if (u32Ret != 0) {
                USER_LOG(BP_LOG_ERROR, u32Ret, "KORVI login failed");
                u32Fail = u32Ret;
            }
        }
        if (u32Fail == 0 && u32Refuse == 0) {
            bool bEqual = false;
            char szPlain[24] = {};
            {
                // The comparison and the copy of the plain password happen under one read lock, so
                // both come from the same state of the account. The account is looked up again
                // because the lock was released in between. If it is gone, bEqual stays false.
                std::shared_lock lk(g_stUser.mtxUsers);
                const USER_INFO_S *pstUser = FindUser(szName);
                bEqual = pstUser != nullptr && strncmp(pstUser->szPassword, pstAcc->szPassword, 64) == 0;
                if (pstUser != nullptr)
                    memcpy(szPlain, pstUser->szPlainPwd, sizeof(szPlain));
            }
            if (bEqual) {
                u32Ret = IsStrongPwd(pstMsg, &stState);
                if (u32Ret != 0) {
                    USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to check strong pwd");
                    u32Refuse = u32Ret;
                }
            } else if (CLOUD_CheckDynamicPwd(pstAcc->szPassword, szName) == 0) {
                stState.bCloud = true;
                // The client sent a cloud password, which says nothing about the account's own.
                // The strength is therefore judged on the stored plain password. It is only
                // reported: a weak one does not refuse a cloud login.
                u32Ret = BP_JudgeStrongPasswd(szPlain, &stState.u32Strong);
                if (u32Ret != 0) {
                    USER_LOG(BP_LOG_ERROR, u32Ret, "Judge strong passwd failed.");
                    u32Refuse = u32Ret;
                }
            } else if (DynamicPwdCheck(szName, pstAcc->szPassword)) {
                char szAddr[64] = {};
                (void)BP_inet_ntop(&stClient, szAddr, sizeof(szAddr));
                USER_LOG(BP_LOG_NOTICE, 0, "User [%s] logs in from %s with the password of the day", szName,
                         szAddr);
                u32Ret = IsStrongPwd(pstMsg, &stState);
                if (u32Ret != 0) {
                    USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to check strong pwd");
                    u32Refuse = u32Ret;
                }
            } else {
                USER_LOG(BP_LOG_ERROR, USER_ERR_PASSWD, "Wrong passwd!");
                StartBuzzer();
                u32Fail = USER_ERR_PASSWD;
            }
        }
    }
    // An uncounted refusal leaves the failed-login table untouched, because the cause is not a
    // wrong password.
    if (u32Refuse != 0) {
        SendSELogRsp(pstMsg, nullptr, u32Refuse);
        return u32Refuse;
    }
    if (u32Fail != 0) {
        // SeAddFailure gets the status by pointer, so the code sent and returned is the one it
        // leaves there. The answer also carries the tries or seconds it reports for this pair.
        SE_RESULT_S stSe = SeAddFailure(stSource, szName, u8Kind, &u32Fail);
        if (SendSELogRsp(pstMsg, &stSe, u32Fail) != 0) {
            std::lock_guard lk(g_stUser.mtxSe);
            SeRemove(stSource.stAddr, szName);
        }
        return u32Fail;
    }

    /* Accepted. */
    {
        // An accepted password clears this source's earlier failures for this account. This comes
        // before the IP access lists, so a client refused by those lists starts again with no
        // failures counted.
        std::lock_guard lk(g_stUser.mtxSe);
        SeRemove(stSource.stAddr, szName);
    }
    if (pstMsg->stCipher.u32Present == 1)
        SaveLoginPasswd(pstMsg);
    const bool bV6 =
        pstMsg->stDevAddr.u32Present == 1 && pstMsg->stDevAddr.Body()->stDevAddr.u16Family == BP_ADDR_FAMILY_IPV6;
    // The hot-standby account is left out because BackupUserLoginCheck has already matched its
    // address. Cloud logins and logins to an IPv6 recorder address are left out too.
    if (!bBackup && !stState.bCloud && !bV6) {
        u32Ret = CheckIpPermit(stClient);
        if (u32Ret != 0) {
            if (u32Ret == USER_ERR_NO_RIGHT) {
                StartBuzzer();
                USER_LOG(BP_LOG_DETAIL, 0, "usr has no permission.");
            }
            SendSELogRsp(pstMsg, nullptr, u32Ret);
            return u32Ret;
        }
    }
    // Logins of kind 2 are not written to the operation log. ProcUserLogOut makes the same
    // exception, so the log does not show one half of such a session.
    if (u8Kind != 2)
        (void)CORE_WriteOptLog(kOptMajorUser, 450, nullptr, szName, &stClient);
    uint32_t u32LoginID = 0;
    // The node is created before the answer because the answer must carry its id.
    if (!CreateLoginNode(pstMsg, &u32LoginID)) {
        SendSELogRsp(pstMsg, nullptr, USER_ERR_USER_EXIST);
        return USER_ERR_USER_EXIST;
    }
    u32Ret = SendLoginRsp(pstMsg, u32LoginID, stState);
    if (u32Ret != 0) {
        // Without a delivered answer the client does not know its id, so the node is removed at
        // once and not left to time out. The client is then sent a refusal with the same code.
        DropLoginNode(u32LoginID);
        SendSELogRsp(pstMsg, nullptr, u32Ret);
    }
    return u32Ret;
}

// Ends the login whose id and name both match the request. An id that belongs to another user ends
// nothing.
uint32_t ProcUserLogOut(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_USER_LOGOUT_MSG_S>(pstObj);
    uint32_t u32Ret = DecodeReqOrReply(pstObj, pstMsg, true);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    // The log entry is written before the login is looked for, so it appears even when that login
    // no longer exists.
    if (pstMsg->stLoginType.Body()->u8LoginType != 2)
        (void)CORE_WriteOptLog(kOptMajorUser, 451, nullptr, pstLog->szUserName, &pstLog->stUserAddr);
    const bool bFound = EndLoginsIf([&](const USER_LOGIN_NODE_S &st) {
                            return st.u32LoginID == pstLog->u32LoginID && NameEq(st.szUserName, pstLog->szUserName);
                        }) != 0;
    /* A login that no longer exists is answered type 3 with status 0. */
    BP_MSG_HEAD_S *pstRsp = nullptr;
    if (BP_CreateRespMsg(pstObj->pstReqMsg, &pstRsp) == 0 && pstRsp != nullptr) {
        pstRsp->u8Type = bFound ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
        pstRsp->u16Status = 0;
        (void)BP_SendRespMsg(g_stUser.hMod, pstRsp);
        BP_FreeMsgData(pstRsp);
    }
    return 0;
}

// Restarts the timer of a live login. If no keep-alive arrives before the timer runs out,
// KeepAliveTimeOut is called for the login.
uint32_t ProcUserKeepAlive(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_USER_KEEP_ALIVE_MSG_S>(pstObj);
    uint32_t u32Ret = DecodeReqOrReply(pstObj, pstMsg, true);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    {
        // The read lock is held until the timer has been changed, so the node and its timer id
        // cannot be removed in between. A shared lock is enough because the node itself is not
        // modified.
        std::shared_lock lk(g_stUser.mtxOnline);
        const USER_LOGIN_NODE_S *pstNode = FindLogin(pstLog->u32LoginID, pstLog->szUserName);
        if (pstNode == nullptr) {
            u32Ret = USER_ERR_NOT_LOGIN;
        } else {
            // The existing timer is changed in place by its id. Its argument is the login id
            // packed into a pointer, not the node's address, so a late callback cannot touch a
            // freed node. The period depends on the user name.
            BP_TMR_S stTmr{BP_TMR_PERIODIC, KeepAliveMsOf(pstNode->szUserName), KeepAliveTimeOut,
                           reinterpret_cast<void *>(static_cast<uintptr_t>(pstNode->u32LoginID)),
                           pstNode->u32TimerId};
            u32Ret = BP_TMR_ModifyTimerExpr(g_stUser.hMod, &stTmr);
            if (u32Ret != 0)
                USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to reset timer,err[%d]", static_cast<int>(u32Ret));
        }
    }
    SendCommRsp(pstObj->pstReqMsg, u32Ret == 0, u32Ret);
    return u32Ret;
}

// Lists the logins for a client, leaving out the hot-standby account.
uint32_t ProcQryOnlineUser(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_ONLINE_USER_MSG_S>(pstObj);
    uint32_t u32Ret = DecodeReqOrReply(pstObj, pstMsg, true);
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg, err[%d]", static_cast<int>(u32Ret));
        return u32Ret;
    }
    {
        std::shared_lock lk(g_stUser.mtxOnline);
        const uint32_t u32Num = OnlineNumLocked();
        // The count fixes the layout of the answer, so it must be set before encoding. Counting,
        // encoding and copying share one read lock, because a login added or removed in between
        // would make the count wrong.
        pstMsg->stOnline.SetCount(u32Num);
        u32Ret = VMP_Encode_Rsp(pstMsg);
        if (u32Ret != 0) {
            USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        } else {
            uint32_t i = 0;
            for (const auto &st : g_stUser.lstOnline) {
                // Stops the index from passing the number of entries that were laid out.
                if (i >= u32Num)
                    break;
                // The index moves on only for entries that are written, so a skipped login leaves
                // no gap in the answer.
                if (NameEq(st.szUserName, USER_NAME_BACKUP))
                    continue;
                VMP_ONLINE_USER_S *pstItem = pstMsg->stOnline.At(i++);
                CopyText(pstItem->szUserName, sizeof(pstItem->szUserName), st.szUserName, 19);
                pstItem->u32LoginTime = st.u32LoginTime;
                pstItem->stUserAddr = st.stUserAddr;
            }
        }
    }
    SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Answers whether a user holds a right on one channel. A denial is a normal answer: status 0 with
// result 0. A failing status means the question itself could not be handled.
uint32_t ProcCheckAuth(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_CHECK_AUTH_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response message.");
        return u32Ret;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Fail to decode request message.");
        SendObjRsp(pstMsg, 50101);
        return u32Ret;
    }
    const VMP_RES_CODE_S *pstRes = pstMsg->stResCode.Body();
    // Holds the complaint about the resource code, if there is one. It is not sent as an error but
    // turns the result to 0. With 16 channels, for example, channel 17 sets it and the answer is
    // "not allowed" with status 0.
    uint32_t u32Weak = 0;
    if (pstRes->u8DevType != 16 && pstRes->u8DevType != 17) {
        USER_LOG(BP_LOG_ERROR, BP_E_PARAM, "ResCode u8DevType(%u) ERROR.", pstRes->u8DevType);
        u32Weak = BP_E_PARAM;
    } else if (pstRes->u8ResType != 1) {
        USER_LOG(BP_LOG_ERROR, BP_E_PARAM, "ResCode u8ResType(%u) ERROR.", pstRes->u8ResType);
        u32Weak = BP_E_PARAM;
    } else if (pstRes->u8ChlID < 1 || pstRes->u8ChlID > ChlCount()) {
        USER_LOG(BP_LOG_ERROR, BP_E_PARAM, "ResCode u8ChlID(%u) ERROR.", pstRes->u8ChlID);
        u32Weak = BP_E_PARAM;
    }
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    // Asked even when the resource code was rejected above, so the log line below shows the
    // outcome of the right check in both cases.
    const uint32_t u32Auth = USER_CheckAuth(pstLog->szUserName, pstLog->u32LoginID, pstRes,
                                            pstMsg->stAuthType.Body()->u32Value);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response message.");
        SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    // Both the resource code and the right check must pass. The value is written after encoding,
    // into the body of the response.
    pstMsg->stResult.Body()->u32Value = (u32Weak == 0 && u32Auth == 0) ? 1 : 0;
    USER_LOG(BP_LOG_DETAIL, 0, "Check Auth Result(%u), ChlID(%u),u32AuthType(%u)", u32Auth, pstRes->u8ChlID,
             pstMsg->stAuthType.Body()->u32Value);
    SendObjRsp(pstMsg, 0);
    return 0;
}

/* ---- Administration ---------------------------------------------------------------- */

/* Fills rights and passwords of an entry from an add or modify request. */
void FillRights(USER_INFO_S *pstUser, VMP_ADD_USER_MSG_S *pstMsg, uint32_t u32RecNum)
{
    // Callers must have checked that the request carries exactly u32RecNum records and at least
    // one. Record 0 is read unconditionally, and the account has room for 8.
    const VMP_USER_AUTH_S *pstFirst = pstMsg->stAuth.At(0);
    // The user type and the global rights belong to the whole account and are taken from record 0.
    // Only the channel bitmaps differ between records. u8AuthB is not touched, so a modified
    // account keeps its value.
    pstUser->u8UserType = pstFirst->u8UserType;
    pstUser->u8AuthA = pstFirst->u8GlobalAuthA;
    pstUser->u32AuthNum = u32RecNum;
    // Record k covers channels 32k+1 to 32k+32, so the bits of channel 33 are in record 1. The
    // order in au32Bits is live, PTZ, playback, record, backup, and ProcQueryUser reads it back
    // the same way.
    for (uint32_t k = 0; k < u32RecNum; ++k) {
        const VMP_USER_AUTH_S *pstA = pstMsg->stAuth.At(k);
        const VMP_USER_AUTH_EXT_S *pstE = pstMsg->stAuthExt.At(k);
        pstUser->astAuth[k].au32Bits[0] = pstA->u32LiveBits;
        pstUser->astAuth[k].au32Bits[1] = pstA->u32PtzBits;
        pstUser->astAuth[k].au32Bits[2] = pstA->u32PlaybackBits;
        pstUser->astAuth[k].au32Bits[3] = pstA->u32RecordBits;
        // The backup rights come in a separate list that may be shorter. An account gets no backup
        // rights for a record missing there.
        pstUser->astAuth[k].au32Bits[4] = pstE != nullptr ? pstE->u32BackupBits : 0;
    }
}

void SetCipherFrom(USER_INFO_S *pstUser, const char *pszCipher80)
{
    // The scrambled form is stored as received. The plain form is replaced only if it can be
    // unscrambled. Otherwise it keeps its former value, which is empty for a new account.
    memcpy(pstUser->szCipher, pszCipher80, 80);
    char szPlain[24];
    if (!Unscramble(pszCipher80, szPlain)) {
        USER_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Cipher2Text.[%d]", static_cast<int>(BP_E_GENERAL));
        return;
    }
    memcpy(pstUser->szPlainPwd, szPlain, sizeof(szPlain));
}

/* Whether the store already holds an account of that stored name: an add
 * never replaces a record, even one the list does not show. */
bool UserStored(const char szName[20])
{
    // The store is keyed by the name, so the probe needs nothing else filled in.
    USER_INFO_S stProbe{};
    memcpy(stProbe.szUserName, szName, sizeof(stProbe.szUserName));
    // Only a clear "no record" counts as free. A read error is treated as an existing account, so
    // an add is refused when the store cannot tell.
    return Cfg_Get(CFG_USER_LIST_CMD, &stProbe) != CFG_E_NOREC;
}

// Adds an account for a logged-in administrator. The new record goes to the store first and joins
// the list only when that worked, so the list shows no account that would be gone after a restart.
uint32_t ProcAddUser(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_ADD_USER_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret == 0) {
        const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
        {
            // The login is looked up first and the name second, so a caller without a live login
            // gets 50800 and one who is logged in but is not the administrator gets 50803.
            std::shared_lock lk(g_stUser.mtxOnline);
            if (FindLogin(pstLog->u32LoginID, pstLog->szUserName) == nullptr)
                u32Ret = USER_ERR_NOT_LOGIN;
        }
        if (u32Ret == 0 && !IsAdmin(pstLog->szUserName))
            u32Ret = USER_ERR_NO_RIGHT;
    } else {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", static_cast<int>(u32Ret));
    }
    if (u32Ret != 0) {
        SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
        return u32Ret;
    }
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    (void)CORE_WriteOptLog(kOptMajorUser, 452, nullptr, pstLog->szUserName, &pstLog->stUserAddr);
    const VMP_USER_INFO_IE_S *pstInfo = pstMsg->stUserInfo.Body();
    char szName[20];
    CopyText(szName, sizeof(szName), pstInfo->szUserName, USER_NAME_STORED_LEN);
    {
        std::shared_lock lk(g_stUser.mtxUsers);
        // The limit comes before the name check: with 34 accounts stored, even a name that exists
        // is answered with 50804.
        if (g_stUser.lstUsers.size() >= USER_MAX_NUM)
            u32Ret = USER_ERR_MAX_USER;
        else if (FindUser(szName) != nullptr || UserStored(szName))
            u32Ret = USER_ERR_USER_EXIST;
    }
    if (u32Ret != 0) {
        char szShown[21] = {}; /* the name field need not end in a zero */
        snprintf(szShown, sizeof(szShown), "%.20s", pstInfo->szUserName);
        USER_LOG(BP_LOG_ERROR, u32Ret, "User %s can't be added! err[%d]", szShown, static_cast<int>(u32Ret));
    }
    const uint32_t u32RecNum = AuthRecNum();
    // The request must bring one rights record for every 32-channel group of this recorder, no
    // more and no fewer. FillRights relies on that, and on there being at least one.
    if (u32Ret == 0 && (pstMsg->stAuth.Count() != u32RecNum || u32RecNum == 0))
        u32Ret = BP_E_PARAM;
    if (u32Ret != 0) {
        SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
        return u32Ret;
    }
    USER_INFO_S stUser{};
    FillRights(&stUser, pstMsg, u32RecNum);
    stUser.u8AuthB = 0;
    memcpy(stUser.szUserName, szName, sizeof(szName));
    CopyText(stUser.szPassword, sizeof(stUser.szPassword), pstInfo->szPassword, 63);
    if (pstMsg->stCipher.u32Present == 1)
        SetCipherFrom(&stUser, pstMsg->stCipher.Body()->szCipher);
    {
        std::unique_lock lk(g_stUser.mtxUsers);
        // The place is read here, but the counter moves on only after the record is saved. A
        // failed save leaves no gap and does not change the list. Adds run in the module's own
        // context, so no second add takes the same place meanwhile.
        stUser.u32Order = g_stUser.u32NextOrder;
    }
    u32Ret = Cfg_Set(CFG_USER_LIST_CMD, &stUser);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to Save Conf File!");
        SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
        return u32Ret;
    }
    {
        std::unique_lock lk(g_stUser.mtxUsers);
        g_stUser.u32NextOrder = stUser.u32Order + 1;
        g_stUser.lstUsers.push_back(stUser);
    }
    SendCommRsp(pstObj->pstReqMsg, true, 0);
    return 0;
}

// Changes an account's rights, its password, or both, each under its own condition. All conditions
// are worked out before the entry is touched, and the entry is then changed in place and written
// to the store under one exclusive lock.
uint32_t ProcModifyUser(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MODIFY_USER_MSG_S>(pstObj);
    uint32_t u32Ret = DecodeReqOrReply(pstObj, pstMsg, true);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    // Asked before the account-list lock is taken, because USER_CheckAuth takes that lock itself
    // and a thread must not lock it twice. The result is only used below, so the operation log
    // also records attempts that are refused.
    const uint32_t u32A = USER_CheckAuth(pstLog->szUserName, pstLog->u32LoginID, nullptr, USER_AUTH_USER_MGMT);
    (void)CORE_WriteOptLog(kOptMajorUser, 454, nullptr, pstLog->szUserName, &pstLog->stUserAddr);
    VMP_USER_INFO_IE_S *pstInfo = pstMsg->stUserInfo.Body();
    const bool bReqAdmin = IsAdmin(pstLog->szUserName);
    const bool bTargetAdmin = IsAdmin(pstInfo->szUserName);
    /* A request must come from a live login: without one neither rights nor
     * password change, whatever the old password says. */
    bool bLive = pstLog->u32LoginID == VMP_LOGIN_ID_INNER;
    // The inner login id has no node in the online list and counts as live without a lookup. The
    // online lock is released before the account lock is taken.
    if (!bLive) {
        std::shared_lock lk(g_stUser.mtxOnline);
        bLive = FindLogin(pstLog->u32LoginID, pstLog->szUserName) != nullptr;
    }
    std::unique_lock lk(g_stUser.mtxUsers);
    USER_INFO_S *pstUser = FindUser(pstInfo->szUserName);
    if (pstUser == nullptr) {
        // Every early return from here on releases the account lock before the answer is sent.
        lk.unlock();
        char szShown[21] = {}; /* the name field need not end in a zero */
        snprintf(szShown, sizeof(szShown), "%.20s", pstInfo->szUserName);
        USER_LOG(BP_LOG_ERROR, USER_ERR_NO_USER, "Can't find user [%s]!", szShown);
        SendCommRsp(pstObj->pstReqMsg, false, USER_ERR_NO_USER);
        return USER_ERR_NO_USER;
    }
    const uint32_t u32RecNum = AuthRecNum();
    if (pstMsg->stAuth.Count() != u32RecNum || u32RecNum == 0) {
        lk.unlock();
        SendCommRsp(pstObj->pstReqMsg, false, BP_E_PARAM);
        return BP_E_PARAM;
    }
    const bool bSelf = NameEq(pstLog->szUserName, pstInfo->szUserName);
    // Rights change only when the administrator, with the user-management right, edits another
    // account. The administrator's own rights cannot be changed through this request.
    const bool bR = bLive && !bTargetAdmin && bReqAdmin && u32A == 0;
    bool bP = false;
    if (!bLive)
        bP = false;
    else if (bSelf && strncmp(pstInfo->szPassword, pstUser->szPassword, 64) == 0)
        bP = true;
    else if (bReqAdmin && u32A == 0 && !bTargetAdmin)
        bP = true;
    else if (bSelf && DayPasswdOffered() && IsDayPasswd(pstInfo->szPassword)) {
        USER_LOG(BP_LOG_NOTICE, 0, "User [%.20s] changes its password with the password of the day",
                 pstInfo->szUserName);
        bP = true;
    }
    // The account "default" may keep live-view rights but nothing else, so the other rights and
    // both passwords in the request are cleared before they are applied. This comes after the
    // decision on bP, which had to compare the password as the client sent it.
    if (NameEq(pstUser->szUserName, USER_NAME_DEFAULT)) {
        for (uint32_t k = 0; k < pstMsg->stAuth.Count(); ++k) {
            VMP_USER_AUTH_S *pstA = pstMsg->stAuth.At(k);
            pstA->u8UserType = 3;
            pstA->u8GlobalAuthA = 0;
            pstA->u32PtzBits = 0;
            pstA->u32PlaybackBits = 0;
            pstA->u32RecordBits = 0;
        }
        for (uint32_t k = 0; k < pstMsg->stAuthExt.Count(); ++k)
            pstMsg->stAuthExt.At(k)->u32BackupBits = 0;
        memset(pstInfo->szPassword, 0, sizeof(pstInfo->szPassword));
        memset(pstInfo->szNewPassword, 0, sizeof(pstInfo->szNewPassword));
        if (pstMsg->stCipher.u32Present == 1) {
            memset(pstMsg->stCipher.Body()->szCipher, 0, 80);
            memset(pstMsg->stCipher.Body()->szNewCipher, 0, 80);
        }
    }
    // Whenever bR holds, bP holds too, through its second way. An administrator's edit of another
    // account therefore writes the password from szNewPassword as well as the rights.
    if (bR)
        FillRights(pstUser, pstMsg, u32RecNum);
    if (bP) {
        // At most 63 characters are taken, which leaves the last of the 64 bytes for the NUL.
        CopyText(pstUser->szPassword, sizeof(pstUser->szPassword), pstInfo->szNewPassword, 63);
        pstUser->u8PwdChanged = 1;
        if (pstMsg->stCipher.u32Present == 1)
            SetCipherFrom(pstUser, pstMsg->stCipher.Body()->szNewCipher);
    }
    if (!bR && !bP) {
        lk.unlock();
        SendCommRsp(pstObj->pstReqMsg, false, USER_ERR_PASSWD);
        return USER_ERR_PASSWD;
    }
    // Written under the lock because pstUser points into the list.
    u32Ret = Cfg_Set(CFG_USER_LIST_CMD, pstUser);
    lk.unlock();
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Modify User Conf File failed!");
        SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
        return u32Ret;
    }
    // bP is true here: a request with neither flag has returned above, and bR does not occur
    // without bP. The answer is therefore a success.
    SendCommRsp(pstObj->pstReqMsg, bP, USER_ERR_PASSWD);
    return 0;
}

// Deletes an account together with what hangs on its name: its logins and its failed-login nodes.
// A new account of the same name then starts without them.
uint32_t ProcDeleteUser(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_DELETE_USER_MSG_S>(pstObj);
    uint32_t u32Ret = DecodeReqOrReply(pstObj, pstMsg, false);
    if (u32Ret != 0)
        return u32Ret;
    // One byte more than the field and zeroed, so a name that fills all 20 bytes is still
    // terminated.
    char szTarget[21] = {};
    memcpy(szTarget, pstMsg->stUserName.Body()->szUserName, 20);
    // The two built-in accounts are refused before any right is checked, so every caller gets
    // 50809 for them.
    if (IsAdmin(szTarget) || NameEq(szTarget, USER_NAME_DEFAULT)) {
        USER_LOG(BP_LOG_ERROR, USER_ERR_CANT_DEL, "User [%s] can not be deleted!", szTarget);
        SendCommRsp(pstObj->pstReqMsg, false, USER_ERR_CANT_DEL);
        return USER_ERR_CANT_DEL;
    }
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    u32Ret = CheckAuthOrReply(pstObj, pstLog, USER_AUTH_USER_MGMT);
    if (u32Ret != 0)
        return u32Ret;
    (void)CORE_WriteOptLog(kOptMajorUser, 453, nullptr, pstLog->szUserName, &pstLog->stUserAddr);
    {
        std::unique_lock lk(g_stUser.mtxUsers);
        // Each of the three removals takes its own turn with its own lock. The account goes first,
        // so no new login under that name can pass the account check while the old ones are being
        // ended.
        g_stUser.lstUsers.remove_if([&](const USER_INFO_S &st) { return NameEq(st.szUserName, szTarget); });
    }
    (void)EndLoginsIf([&](const USER_LOGIN_NODE_S &st) { return NameEq(st.szUserName, szTarget); });
    SeEraseIf([&](const USER_SE_NODE_S &st) { return NameEq(st.szUserName, szTarget); });
    USER_INFO_S stKey{};
    memcpy(stKey.szUserName, szTarget, 20);
    u32Ret = Cfg_Del(CFG_USER_LIST_CMD, &stKey);
    // A record that is already absent counts as deleted. Deleting a name that does not exist is
    // therefore answered with success.
    if (u32Ret == CFG_E_NOREC)
        u32Ret = 0;
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to Delete User From Conf File, name[%s] err[%lu]", szTarget,
                 static_cast<unsigned long>(u32Ret));
        SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
        return u32Ret;
    }
    SendCommRsp(pstObj->pstReqMsg, true, 0);
    return 0;
}

/* One account: requires the user-management right; stored passwords (plain
 * or scrambled) are never answered. */
uint32_t ProcQueryUser(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_USER_MSG_S>(pstObj);
    uint32_t u32Ret = DecodeReqOrReply(pstObj, pstMsg, false);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    char szTarget[21] = {};
    memcpy(szTarget, pstMsg->stUserName.Body()->szUserName, 20);
    u32Ret = CheckAuthOrReply(pstObj, pstLog, USER_AUTH_USER_MGMT);
    if (u32Ret != 0)
        return u32Ret;
    // The account is copied under the read lock, and the answer is built from the copy without
    // holding it.
    USER_INFO_S stUser{};
    {
        std::shared_lock lk(g_stUser.mtxUsers);
        const USER_INFO_S *pstUser = FindUser(szTarget);
        if (pstUser != nullptr)
            stUser = *pstUser;
        else
            u32Ret = USER_ERR_NO_USER;
    }
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "User [%s] not exist.", szTarget);
        SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
        return u32Ret;
    }
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg, err[%d]", static_cast<int>(u32Ret));
        SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
        return u32Ret;
    }
    // The counts come from the account's own records and must be set before encoding, which lays
    // out that many entries.
    pstMsg->stAuth.SetCount(stUser.u32AuthNum);
    pstMsg->stAuthExt.SetCount(stUser.u32AuthNum);
    // The scrambled-password IE is part of the answer, but nothing from the account is written
    // into it.
    pstMsg->stCipher.u32Present = 1;
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret == 0) {
        for (uint32_t k = 0; k < stUser.u32AuthNum; ++k) {
            VMP_USER_AUTH_S *pstA = pstMsg->stAuth.At(k);
            // The account-wide fields go into record 0, where FillRights takes them from.
            if (k == 0) {
                pstA->u8UserType = stUser.u8UserType;
                pstA->u8GlobalAuthA = stUser.u8AuthA;
            }
            pstA->u32LiveBits = stUser.astAuth[k].au32Bits[0];
            pstA->u32PtzBits = stUser.astAuth[k].au32Bits[1];
            pstA->u32PlaybackBits = stUser.astAuth[k].au32Bits[2];
            pstA->u32RecordBits = stUser.astAuth[k].au32Bits[3];
            pstMsg->stAuthExt.At(k)->u32BackupBits = stUser.astAuth[k].au32Bits[4];
        }
    } else {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
    }
    SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Lists the accounts as name and type. The administrator, and a caller that sends no IE 2, see
// them all except the hot-standby account; any other user sees only the own entry.
uint32_t ProcQueryUserList(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_USERLIST_MSG_S>(pstObj);
    uint32_t u32Ret = DecodeReqOrReply(pstObj, pstMsg, false);
    if (u32Ret != 0)
        return u32Ret;
    // IE 2 is optional here because calls from inside the process may leave it out. USER_Recv has
    // already refused gateway requests without it.
    const bool bHaveLog = pstMsg->stUserLog.u32Present == 1;
    const VMP_USER_LOG_INFO_S *pstLog = bHaveLog ? pstMsg->stUserLog.Body() : nullptr;
    const bool bOwnOnly = bHaveLog && !IsAdmin(pstLog->szUserName);
    if (bHaveLog) {
        /* Listing needs a live login; the administrator also the right. */
        u32Ret = bOwnOnly ? USER_CheckLoginId(pstLog->u32LoginID, pstLog->szUserName)
                          : USER_CheckAuth(pstLog->szUserName, pstLog->u32LoginID, nullptr, USER_AUTH_USER_MGMT);
        // The inner login id overrides whatever the check above returned.
        if (pstLog->u32LoginID == VMP_LOGIN_ID_INNER)
            u32Ret = 0;
        if (u32Ret != 0) {
            USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth, err[%d]", static_cast<int>(u32Ret));
            SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
            return u32Ret;
        }
    }
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg, err[%d]", static_cast<int>(u32Ret));
        SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
        return u32Ret;
    }
    // The vector below holds pointers into the account list, so this lock must stay held until the
    // last name is copied. It is released just before the answer is sent.
    std::shared_lock lk(g_stUser.mtxUsers);
    std::vector<const USER_INFO_S *> vecList;
    for (const auto &st : g_stUser.lstUsers) {
        if (NameEq(st.szUserName, USER_NAME_BACKUP))
            continue;
        if (bOwnOnly && !NameEq(st.szUserName, pstLog->szUserName))
            continue;
        // Matches are collected first because the count must be known before encoding.
        vecList.push_back(&st);
    }
    pstMsg->stUsers.SetCount(static_cast<uint32_t>(vecList.size()));
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret == 0) {
        for (uint32_t i = 0; i < vecList.size(); ++i) {
            VMP_USER_LIST_ITEM_S *pstItem = pstMsg->stUsers.At(i);
            CopyText(pstItem->szUserName, sizeof(pstItem->szUserName), vecList[i]->szUserName, 20);
            CORE_TruncateUTF8(63, pstItem->szUserName);
            pstItem->u8UserType = vecList[i]->u8UserType;
        }
    } else {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
    }
    lk.unlock();
    SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

/* ---- IP access lists ---------------------------------------------------------------- */

uint32_t SetAuthority(VMP_MSG_OBJ_S *pstObj, void *)
{
    // Stores new IP access lists. The stored record is read first and changed in part, so a list
    // the request does not mark as changed keeps its entries.
    auto *pstMsg = VMP_As<VMP_SET_IP_AUTHORITY_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req. err is %lu", static_cast<unsigned long>(u32Ret));
        SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
        return u32Ret;
    }
    const VMP_USER_LOG_INFO_S *pstLog = pstMsg->stUserLog.Body();
    u32Ret = CheckAuthOrReply(pstObj, pstLog, USER_AUTH_CONFIG);
    if (u32Ret != 0)
        return u32Ret;
    (void)CORE_WriteOptLog(kOptMajorUser, 529, nullptr, pstLog->szUserName, &pstLog->stUserAddr);
    const uint32_t u32Black = pstMsg->stBlack.Count();
    const uint32_t u32White = pstMsg->stWhite.Count();
    // The record has room for 64 entries per list, and the copy loops below rely on this check.
    if (u32Black > 64 || u32White > 64) {
        USER_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ERR. u16BlackAddrLoopNum=%ld, u16WhiteAddrLoopNum=%ld.",
                 static_cast<long>(u32Black), static_cast<long>(u32White));
        SendCommRsp(pstObj->pstReqMsg, false, BP_E_GENERAL);
        return BP_E_GENERAL;
    }
    // The record is 8712 bytes, so it is allocated on the heap. A failed allocation gives a null
    // pointer, which becomes BP_E_NOMEM on the next line.
    std::unique_ptr<CFG_AUTHORITY_S> pstCfg(new (std::nothrow) CFG_AUTHORITY_S());
    u32Ret = pstCfg == nullptr ? uint32_t{BP_E_NOMEM} : Cfg_Get(CFG_AUTHORITY_CMD, pstCfg.get());
    if (u32Ret != 0 && pstCfg != nullptr)
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to Cfg_Get. err is %lu", static_cast<unsigned long>(u32Ret));
    if (u32Ret == 0) {
        pstCfg->u32Method = pstMsg->stMethod.Body()->u32Value;
        pstCfg->u32ChangeMask = pstMsg->stChangeMask.Body()->u32Value;
        // Bit 0 of the change mask replaces the black list and bit 1 the white list; the method is
        // replaced in either case. A mask of 2, for example, rewrites the white list and leaves
        // the black one as read. Clearing first removes old entries when the new list is shorter:
        // 3 new entries leave slots 3 to 63 zeroed.
        if ((pstCfg->u32ChangeMask & 1u) != 0) {
            memset(pstCfg->astBlack, 0, sizeof(pstCfg->astBlack));
            for (uint32_t i = 0; i < u32Black; ++i)
                memcpy(&pstCfg->astBlack[i], pstMsg->stBlack.At(i), sizeof(CFG_AUTHORITY_ADDR_S));
        }
        if ((pstCfg->u32ChangeMask & 2u) != 0) {
            memset(pstCfg->astWhite, 0, sizeof(pstCfg->astWhite));
            for (uint32_t i = 0; i < u32White; ++i)
                memcpy(&pstCfg->astWhite[i], pstMsg->stWhite.At(i), sizeof(CFG_AUTHORITY_ADDR_S));
        }
        u32Ret = Cfg_Set(CFG_AUTHORITY_CMD, pstCfg.get());
        if (u32Ret != 0)
            USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to Cfg_Set. err is %lu", static_cast<unsigned long>(u32Ret));
    }
    if (u32Ret != 0)
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to __CONF_ProcIpAuthorityConfig. err is %lu",
                 static_cast<unsigned long>(u32Ret));
    SendCommRsp(pstObj->pstReqMsg, u32Ret == 0, u32Ret);
    return u32Ret;
}

// Answers the stored method and both lists. All failures up to the encoding are gathered in u32Ret
// and answered at one place.
uint32_t QryAuthority(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_IP_AUTHORITY_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    /* The request carries no IE of its own; from a client it must still
     * name a live login in IE 2. */
    BP_MSG_IE_S *pstIe = nullptr;
    if (u32Ret == 0 && FromGateway(pstObj->pstReqMsg)) {
        // The size is checked before the IE is copied into a structure. A longer IE is accepted
        // and only its first part is read.
        if (BP_FindMsgIE(pstObj->pstReqMsg, VMP_IE_USER_LOG, &pstIe) != 0 || pstIe->u16Len < sizeof(VMP_USER_LOG_INFO_S)) {
            u32Ret = BP_E_NOAUTH;
        } else {
            VMP_USER_LOG_INFO_S stLog;
            // The name is terminated in a local copy, so the request itself stays unchanged and
            // the field can be used as a string.
            memcpy(&stLog, BP_IeBody(pstIe), sizeof(stLog));
            stLog.szUserName[19] = '\0';
            u32Ret = USER_CheckLoginId(stLog.u32LoginID, stLog.szUserName) == 0 ? 0u : uint32_t{BP_E_NOAUTH};
        }
    }
    std::unique_ptr<CFG_AUTHORITY_S> pstCfg(new (std::nothrow) CFG_AUTHORITY_S());
    // Each step runs only if all earlier ones succeeded, so the first error is the one answered.
    if (u32Ret == 0)
        u32Ret = pstCfg == nullptr ? uint32_t{BP_E_NOMEM} : Cfg_Get(CFG_AUTHORITY_CMD, pstCfg.get());
    if (u32Ret == 0)
        u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to Cfg_Get. err is %lu", static_cast<unsigned long>(u32Ret));
        SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
        return u32Ret;
    }
    std::vector<const CFG_AUTHORITY_ADDR_S *> vecB, vecW;
    // Slots whose type is not 1 are unused or hold no IPv4 range and are left out, so the answer
    // is a list without gaps. The pointers refer to pstCfg, which lives until the function
    // returns.
    for (const auto &st : pstCfg->astBlack)
        if (st.u32AddrType == 1)
            vecB.push_back(&st);
    for (const auto &st : pstCfg->astWhite)
        if (st.u32AddrType == 1)
            vecW.push_back(&st);
    pstMsg->stBlack.SetCount(static_cast<uint32_t>(vecB.size()));
    pstMsg->stWhite.SetCount(static_cast<uint32_t>(vecW.size()));
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret == 0) {
        pstMsg->stMethod.Body()->u32Value = pstCfg->u32Method;
        auto Fill = [](VMP_IP_AUTH_ADDR_S *pstDst, const CFG_AUTHORITY_ADDR_S *pstSrc) {
            pstDst->u32AddrType = pstSrc->u32AddrType;
            // At most 31 of the 32 address characters are taken, leaving room for the NUL.
            CopyText(pstDst->szBeginAddr, sizeof(pstDst->szBeginAddr), pstSrc->szBeginAddr, 31);
            CopyText(pstDst->szEndAddr, sizeof(pstDst->szEndAddr), pstSrc->szEndAddr, 31);
        };
        for (uint32_t i = 0; i < vecB.size(); ++i)
            Fill(pstMsg->stBlack.At(i), vecB[i]);
        for (uint32_t i = 0; i < vecW.size(); ++i)
            Fill(pstMsg->stWhite.At(i), vecW[i]);
    } else {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to VMP_Encode_Rsp. err is %lu", static_cast<unsigned long>(u32Ret));
    }
    SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Ends the hot-standby account's logins from one address. Other users at that address stay logged
// in. The answer is a success even when there was no such login.
uint32_t ProcKickOffBackUser(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_HA_KICK_OFF_BACKUP_USER_INNER_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
        return u32Ret;
    }
    const BP_ADDR_S stAddr = *pstMsg->stBackupAddr.Body();
    (void)EndLoginsIf([&](const USER_LOGIN_NODE_S &st) {
        return NameEq(st.szUserName, USER_NAME_BACKUP) && memcmp(&st.stUserAddr, &stAddr, sizeof(stAddr)) == 0;
    });
    SendCommRsp(pstObj->pstReqMsg, true, 0);
    return 0;
}

/* ---- Events, maintenance and the gateway's bind check ------------------------------ */

void EventProc(const BP_EVENT_S *pstEvent, void *)
{
    // After the event of major type 1 with minor 0x8000 or 0x400000, every login is ended except
    // those from the loopback address. Anything else is logged and ignored.
    if (pstEvent->u32Major != 1) {
        USER_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid event type .type is %u", pstEvent->u32Major);
        return;
    }
    if (pstEvent->u32Minor != 0x8000u && pstEvent->u32Minor != 0x400000u) {
        USER_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unknown u32EvTypeMinor:%u.", pstEvent->u32Minor);
        return;
    }
    (void)EndLoginsIf([](const USER_LOGIN_NODE_S &st) { return !IsLoopback(st.stUserAddr); });
}

// The gateway calls this to learn whether a login id is in use. Only the id is checked, not the
// user name. It takes the online-list lock itself, so it must not be called with that lock held.
uint32_t BindCheck(uint32_t u32LoginID)
{
    std::shared_lock lk(g_stUser.mtxOnline);
    return LoginIdUsed(u32LoginID) ? 0u : uint32_t{BP_E_NOAUTH};
}

void AddrText(const BP_ADDR_S &stAddr, char szOut[16])
{
    if (stAddr.u16Family == BP_ADDR_FAMILY_IPV4)
        BP_snprintf(szOut, 16, "%u.%u.%u.%u", stAddr.au8Addr[0], stAddr.au8Addr[1], stAddr.au8Addr[2],
                    stAddr.au8Addr[3]);
    else
        szOut[0] = '\0';
}

// Prints every login, including the hot-standby account that ProcQryOnlineUser leaves out, so the
// two totals can differ. The read lock is held while printing.
void MtOnline(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    std::shared_lock lk(g_stUser.mtxOnline);
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s", "user_num", "user_name", "LoginId", "user_ip");
    uint32_t i = 0;
    for (const auto &st : g_stUser.lstOnline) {
        char szIp[16];
        AddrText(st.stUserAddr, szIp);
        BP_MtPrint(hMod, "\r\n %-12u%-12.19s%-12u%-12s", ++i, st.szUserName, st.u32LoginID, szIp);
    }
    BP_MtPrint(hMod, "\r\n Total User NUM:%u", static_cast<uint32_t>(g_stUser.lstOnline.size()));
}

// Prints the lists from the stored configuration, read afresh for each call.
void MtAuthority(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    std::unique_ptr<CFG_AUTHORITY_S> pstCfg(new (std::nothrow) CFG_AUTHORITY_S());
    if (pstCfg == nullptr || Cfg_Get(CFG_AUTHORITY_CMD, pstCfg.get()) != 0) {
        USER_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Cfg_Get.");
        return;
    }
    BP_MtPrint(hMod, "\r\n MethodCfg %u", pstCfg->u32Method);
    const char *apszHead[2] = {"--------------Show BlackAuthority Below--------------",
                               "--------------Show WhiteAuthority Below--------------"};
    // Kept in the same order as the headings, so one index picks both.
    const CFG_AUTHORITY_ADDR_S *apstList[2] = {pstCfg->astBlack, pstCfg->astWhite};
    for (int l = 0; l < 2; ++l) {
        BP_MtPrint(hMod, "\r\n %s", apszHead[l]);
        BP_MtPrint(hMod, "\r\n %-24s%-24s%-24s", "BeginAddr", "EndAddr", "AddrType");
        // All 64 slots are looked at, since the record holds no count and used slots are told by
        // type 1.
        for (uint32_t i = 0; i < 64; ++i)
            if (apstList[l][i].u32AddrType == 1)
                BP_MtPrint(hMod, "\r\n %-24.31s%-24.31s%-24u", apstList[l][i].szBeginAddr, apstList[l][i].szEndAddr,
                           apstList[l][i].u32AddrType);
    }
}

// Prints every node of the failed-login table, not just the locked ones; the IsLocked column tells
// them apart. The SELogCount column shows the tries left, and NextSELogTime the seconds left.
void MtLockedIp(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    std::lock_guard lk(g_stUser.mtxSe);
    BP_MtPrint(hMod, "\r\n %-8s%-20s%-16s%-10s%-12s%-14s", "Index", "user_name", "IP_Addr", "IsLocked", "SELogCount",
               "NextSELogTime");
    uint32_t i = 0;
    for (const auto &lst : g_stUser.alstSe)
        for (const auto &st : lst) {
            char szIp[16];
            AddrText(st.stUserAddr, szIp);
            BP_MtPrint(hMod, "\r\n %-8u%-20.19s%-16s%-10u%-12u%-14u", i++, st.szUserName, szIp, st.u32Locked,
                       st.u8TriesLeft, st.u16SecsLeft);
        }
}

// The addresses of these three descriptors matter: USER_Reg picks the handler by comparing them.
const BP_MT_DESC_S s_stMtOnline = {BP_MT_KIND_CMD, 0, "online", "To Display user online info", 0, 0};
const BP_MT_DESC_S s_stMtAuth = {BP_MT_KIND_CMD, 0, "AuthorityInfo", "To Display user Ahthority info", 0, 0};
const BP_MT_DESC_S s_stMtLocked = {BP_MT_KIND_CMD, 0, "LockedIPAddr", "To Display SE locked IP", 0, 0};

/* The requests the module serves: codec, handler. */
const CORE_CMD_ROW_S s_astCmds[] = {
    CORE_CMD_ROW(VMP_MSG_USER_LOGIN, VMP_USER_LOGIN_MSG_S, VMP_CreateUserLoginMsg, ProcUserLogIn),
    CORE_CMD_ROW(VMP_MSG_USER_LOGOUT, VMP_USER_LOGOUT_MSG_S, VMP_CreateUserLogoutMsg, ProcUserLogOut),
    CORE_CMD_ROW(VMP_MSG_USER_KEEP_ALIVE, VMP_USER_KEEP_ALIVE_MSG_S, VMP_CreateUserKeepAliveMsg, ProcUserKeepAlive),
    CORE_CMD_ROW(VMP_MSG_QRY_ONLINE_USER, VMP_QRY_ONLINE_USER_MSG_S, VMP_CreateQryOnlineUserMsg, ProcQryOnlineUser),
    CORE_CMD_ROW(VMP_MSG_CHECK_AUTH, VMP_CHECK_AUTH_MSG_S, VMP_CreateCheckAuthMsg, ProcCheckAuth),
    CORE_CMD_ROW(VMP_MSG_SET_IP_AUTHORITY, VMP_SET_IP_AUTHORITY_MSG_S, VMP_CreateSetIpAuthorityMsg, SetAuthority),
    CORE_CMD_ROW(VMP_MSG_QRY_IP_AUTHORITY, VMP_QRY_IP_AUTHORITY_MSG_S, VMP_CreateQryIpAuthorityMsg, QryAuthority),
    CORE_CMD_ROW(VMP_MSG_QRY_USERLIST, VMP_QRY_USERLIST_MSG_S, VMP_CreateQryUserlistMsg, ProcQueryUserList),
    CORE_CMD_ROW(VMP_MSG_QRY_USER, VMP_QRY_USER_MSG_S, VMP_CreateQryUserMsg, ProcQueryUser),
    CORE_CMD_ROW(VMP_MSG_ADD_USER, VMP_ADD_USER_MSG_S, VMP_CreateAddUserMsg, ProcAddUser),
    CORE_CMD_ROW(VMP_MSG_MODIFY_USER, VMP_MODIFY_USER_MSG_S, VMP_CreateModifyUserMsg, ProcModifyUser),
    CORE_CMD_ROW(VMP_MSG_DELETE_USER, VMP_DELETE_USER_MSG_S, VMP_CreateDeleteUserMsg, ProcDeleteUser),
    CORE_CMD_ROW(VMP_MSG_HA_KICK_OFF_BACKUP_USER_INNER, VMP_HA_KICK_OFF_BACKUP_USER_INNER_MSG_S,
                 VMP_CreateHaKickOffBackupUserInnerMsg, ProcKickOffBackUser),
};

} // namespace
} // namespace user

// Starts from empty tables and then loads the accounts. If loading fails, whatever was read so far
// is dropped, so the module runs with no accounts rather than a partial list, and every login is
// answered with 50802.
void USER_Init(CORE_MOD_S *pstMod)
{
    using namespace user;
    g_stUser.pstMod = pstMod;
    USER_ResetForTest();
    uint32_t u32Ret = USER_LoadUserList();
    if (u32Ret != 0) {
        std::unique_lock lk(g_stUser.mtxUsers);
        g_stUser.lstUsers.clear();
    }
}

// Connects the module to the platform. Any failure ends the registration with its code and leaves
// the later steps undone.
uint32_t USER_Reg(CORE_MOD_S *pstMod)
{
    using namespace user;
    // The handle is stored first because the handlers send their answers and change their timers
    // with it.
    g_stUser.hMod = pstMod->hModHandle;
    g_stUser.u32ModId = pstMod->u32ModId;
    // The mask 0x408000 is 0x8000 and 0x400000 together, the two minor types EventProc accepts. A
    // further event needs a change in both places.
    BP_EVENT_REG_S stReg{1, 0x408000u, EventProc, nullptr};
    uint32_t u32Ret = BP_RegEvent(pstMod->hModHandle, &stReg);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "BP_RegEvent fail(%u).", u32Ret);
        return u32Ret;
    }
    // This periodic timer drives SeTick for the failed-login table.
    BP_TMR_S stTmr{BP_TMR_PERIODIC, kSeTickMs, SeTick, nullptr, 0};
    u32Ret = BP_TMR_RegTimerProc(pstMod->hModHandle, &stTmr);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "BP_TMR_RegTimerProc Failed!");
        USER_LOG(BP_LOG_SEVERE, u32Ret, "Failed to malloc timer!");
        return u32Ret;
    }
    for (const BP_MT_DESC_S *pstDesc : {&s_stMtOnline, &s_stMtAuth, &s_stMtLocked}) {
        // A descriptor that is neither of the first two falls to MtLockedIp, so a fourth command
        // needs its own case here.
        BP_MT_PROC_PF pfn = pstDesc == &s_stMtOnline ? MtOnline : pstDesc == &s_stMtAuth ? MtAuthority : MtLockedIp;
        u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, pfn, 1, pstDesc, nullptr);
        if (u32Ret != 0)
            return u32Ret;
    }
    // Set last, so the gateway starts asking only once everything else is registered.
    ADPT_SetLoginCheck(BindCheck);
    return 0;
}

// The span refers to the static table, so it stays valid for the life of the program.
std::span<const CORE_CMD_ROW_S> Module_User_CmdRows()
{
    return user::s_astCmds;
}

// Finds the row of a command and returns a codec object tied to its handler; the handler itself is
// not called here. A null return has two causes: an unknown command, which is only logged, or a
// gateway request without IE 2, which has already been answered.
VMP_MSG_OBJ_S *USER_Recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    using namespace user;
    for (const auto &stCmd : s_astCmds) {
        if (stCmd.u16Command != pstMsg->u16Command)
            continue;
        /* A client's request names its user in IE 2; only the login comes
         * before there is one. */
        BP_MSG_IE_S *pstIe = nullptr;
        // Only the presence of IE 2 is tested here. Whether it names a live login and which right
        // is needed is left to the handlers.
        if (pstMsg->u16Command != VMP_MSG_USER_LOGIN && FromGateway(pstMsg) &&
            BP_FindMsgIE(pstMsg, VMP_IE_USER_LOG, &pstIe) != 0) {
            SendCommRsp(pstMsg, false, BP_E_NOAUTH);
            return nullptr;
        }
        return stCmd.pfnCreate(pstMod->u32ModId, pstMsg, stCmd.pfnProc);
    }
    USER_LOG(BP_LOG_SEVERE, BP_E_PARAM, "Wrong VMP Msg Type[%d]!", pstMsg->u16Command);
    return nullptr;
}

// Gives other modules the same rule the login of the hot-standby account follows. Nothing is
// cached, so a backup server that goes offline is refused at the next call.
uint32_t USER_CheckBackupPeer(const BP_ADDR_S *pstClient)
{
    if (pstClient == nullptr)
        return BP_E_PARAM;
    return user::BackupUserLoginCheck(*pstClient);
}
