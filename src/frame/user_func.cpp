/*
 * Accounts, right checks, the login road, login nodes, the failed-login
 * lock and account administration of the module "user".
 *
 * Locks: mtxUsers guards the account list, mtxOnline the online list; they
 * are never held together (an operation that needs both takes the account
 * lock first and releases it). mtxSe guards the failed-login table; it may
 * be taken while holding neither of the others, never the other way round.
 */
#include "src/frame/user_func.h"
#include "src/frame/core_proc.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/conf/conf_ability.h"
#include "src/frame/adpt.h"
#include "src/frame/core_mod.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_sysval.h"
#include "src/frame/core_text.h"
#include "src/net/cloud_login_stub.h"
#include "src/net/net_login_func.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_user.h"
#include "src/frame/user_internal.h"

namespace user {

// The three tables here (accounts, logins, failed attempts) are lists whose elements the helpers
// below hand out by pointer or iterator. Such a pointer holds good just while the lock of its
// table is held, so copy what you need before letting go.
USER_MOD_S g_stUser;

/* ---- Records ---------------------------------------------------------------- */

const uint32_t s_u32WeakDefault = 1;
const char s_szAdminNameDefault[20] = "admin";
/* Factory passwords are settings: a box can ship its own through the
 * factory settings file. The administrator's is also the one the login
 * answer flags as "still the factory password" (IE 693). The hot-standby
 * account's is the one backup recorders use towards this one. */
const char s_szAdminPasswdDefault[64] = "123456";
const char s_szHaUserPasswdDefault[64] = "740QBWolk958";
/* The password of the day is off unless the box's owner turns it on. */
const uint32_t s_u32DayPasswdDefault = 0;

// The account list is the one keyed entry: its key is the first 20 bytes of the record, the name,
// which is why a caller fills in szUserName before Cfg_Get. Each default must be at least u32Size
// bytes long, hence the fixed array sizes of the texts above.
const CFG_DESC_S s_astDescs[] = {
    {.u32CfgId = CFG_USER_LIST_CMD, .u32Size = sizeof(USER_INFO_S), .u32KeyOffset = 0, .u32KeyLen = 20,
     .pDefault = nullptr, .pszName = "user", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_AUTHORITY_CMD, .u32Size = sizeof(CFG_AUTHORITY_S), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = nullptr, .pszName = "authority", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_WEAK_PASSWD_CMD, .u32Size = sizeof(uint32_t), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = &s_u32WeakDefault, .pszName = "weak_passwd", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_ADMIN_PASSWD_CMD, .u32Size = 64, .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = s_szAdminPasswdDefault, .pszName = "admin_passwd", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_ADMIN_NAME_CMD, .u32Size = 20, .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = s_szAdminNameDefault, .pszName = "admin_name", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_DAY_PASSWD_CMD, .u32Size = sizeof(uint32_t), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = &s_u32DayPasswdDefault, .pszName = "day_passwd", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = CFG_HA_USER_PASSWD_CMD, .u32Size = 64, .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = s_szHaUserPasswdDefault, .pszName = "ha_user_passwd", .pstCodec = nullptr, .u32Flags = 0},
};

/* ---- Small helpers ------------------------------------------------------------ */

bool NameEq(const char *a, const char *b, size_t n)
{
    // Stops at n characters or at a terminator, whichever comes first, so a field that fills its
    // array without a terminator can still be compared.
    return strncmp(a, b, n) == 0;
}

// Copies at most ulSize - 1 characters and zeroes the rest, so the result is terminated and no old
// bytes stay behind in a record. ulSize must be at least 1: with 0 the subtraction would wrap
// round.
void CopyText(char *pszDst, size_t ulSize, const char *pszSrc, size_t ulSrcMax)
{
    size_t ulLen = strnlen(pszSrc, std::min(ulSrcMax, ulSize - 1));
    memcpy(pszDst, pszSrc, ulLen);
    memset(pszDst + ulLen, 0, ulSize - ulLen);
}

uint32_t ChlCount()
{
    return DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
}

uint32_t AuthRecNum()
{
    // Rounds up to whole records of 32 channels: 32 channels give (32 + 31) / 32 = 1, 33 give 2,
    // none give 0. The cap keeps the number within the record array of an account.
    return std::min<uint32_t>((ChlCount() + 31) / 32, USER_AUTH_REC_MAX);
}

bool IsLoopback(const BP_ADDR_S &stAddr)
{
    return stAddr.u16Family == BP_ADDR_FAMILY_IPV4 && stAddr.au8Addr[0] == 127 && stAddr.au8Addr[1] == 0 &&
           stAddr.au8Addr[2] == 0 && stAddr.au8Addr[3] == 1;
}

uint32_t Ipv4HostOrder(const BP_ADDR_S &stAddr)
{
    const uint8_t *a = stAddr.au8Addr;
    return (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3];
}

bool GetAdminName(char szName[20])
{
    memset(szName, 0, 20);
    return Cfg_Get(CFG_ADMIN_NAME_CMD, szName) == 0;
}

bool IsAdmin(const char *pszName)
{
    char szAdmin[20];
    // A failed read or an empty setting makes nobody the administrator; without the second test an
    // empty account name would match an empty setting.
    return GetAdminName(szAdmin) && szAdmin[0] != '\0' && NameEq(pszName, szAdmin);
}

/* Account names are compared in their stored form (19 characters): a
 * longer name is the account it would be stored as. */
USER_INFO_S *FindUser(const char *pszName)
{
    // The caller holds mtxUsers, shared or exclusive, for as long as it uses the returned pointer.
    // Returns nullptr for an unknown name.
    for (auto &st : g_stUser.lstUsers)
        if (NameEq(st.szUserName, pszName, USER_NAME_STORED_LEN))
            return &st;
    return nullptr;
}

// With a null name the id alone decides; otherwise both must match, so an id cannot be used under
// another account's name. The caller holds mtxOnline while it uses the result.
USER_LOGIN_NODE_S *FindLogin(uint32_t u32LoginID, const char *pszName)
{
    for (auto &st : g_stUser.lstOnline)
        if (st.u32LoginID == u32LoginID && (pszName == nullptr || NameEq(st.szUserName, pszName, USER_NAME_STORED_LEN)))
            return &st;
    return nullptr;
}

void MakeCipher(USER_INFO_S *pstUser)
{
    // 20 characters become 20 words, 80 bytes of szCipher. The words go through a local array and
    // are copied on success, so a failed scramble leaves the former cipher in place.
    uint32_t au32Vals[20];
    if (CORE_PwdScramble(pstUser->szPlainPwd, 20, 20, au32Vals) == 0)
        memcpy(pstUser->szCipher, au32Vals, sizeof(au32Vals));
}

/* The plain password behind 20 scrambled values; false when they are no
 * scrambled text. */
bool Unscramble(const char *pszCipher80, char szPlain[24])
{
    // Copied rather than cast, because a byte buffer taken from a message need not be aligned for
    // 32-bit access.
    uint32_t au32Vals[20];
    memcpy(au32Vals, pszCipher80, sizeof(au32Vals));
    memset(szPlain, 0, 24);
    return CORE_PwdUnscramble(au32Vals, 20, 21, szPlain) == 0;
}

void StartBuzzer()
{
    uint32_t u32Ret = CORE_LINK_BuzzerStart(1);
    if (u32Ret != 0)
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to start buzzer!");
}

/* The plain answer of most handlers. */
void SendCommRsp(BP_MSG_HEAD_S *pstReq, bool bOk, uint32_t u32Status)
{
    BP_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Ret = BP_CreateRespMsg(pstReq, &pstRsp);
    if (u32Ret != 0 || pstRsp == nullptr) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg[%d]", static_cast<int>(u32Ret));
        return;
    }
    pstRsp->u8Type = bOk ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    // The header has 16 bits for the status; the module's codes such as 50803, 50807 and 50808 fit
    // below 65536. On success u32Status is ignored.
    pstRsp->u16Status = bOk ? 0 : static_cast<uint16_t>(u32Status);
    (void)BP_SendRespMsg(g_stUser.hMod, pstRsp);
    BP_FreeMsgData(pstRsp);
}

/* Sends the object's encoded response (type 2, status 0) or, when
 * u32Status is not 0 or no response was made, a plain refusal. Frees the
 * response in every case. */
void SendObjRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Status)
{
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    // The response is taken out of the object first, so the object keeps no pointer to a message
    // that is freed on the paths below.
    pstObj->pstRspMsg = nullptr;
    if (pstRsp == nullptr) {
        SendCommRsp(pstObj->pstReqMsg, u32Status == 0, u32Status);
        return;
    }
    if (u32Status != 0) {
        /* Drop the IEs of a half-built answer: a refusal is a bare header. */
        BP_FreeMsgData(pstRsp);
        SendCommRsp(pstObj->pstReqMsg, false, u32Status);
        return;
    }
    pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = 0;
    uint32_t u32Ret = BP_SendRespMsg(g_stUser.hMod, pstRsp);
    if (u32Ret != 0)
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg, err=%d", static_cast<int>(u32Ret));
    BP_FreeMsgData(pstRsp);
}

/* Decodes the request of pstMsg (the handler's view of pstObj; nullptr when
 * the object is another message's). On failure refuses the request with the
 * decoder's code, logged when bLog, and returns that code; 0 otherwise. */
uint32_t DecodeReqOrReply(VMP_MSG_OBJ_S *pstObj, VMP_MSG_OBJ_S *pstMsg, bool bLog)
{
    // A non-zero return means that the request has already been answered, so the handler must just
    // leave. The refusal goes through pstObj because pstMsg may be null.
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        if (bLog)
            USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", static_cast<int>(u32Ret));
        SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
    }
    return u32Ret;
}

/* Checks that the login in pstLog holds the right u32AuthType (any
 * resource). On failure logs it, refuses the request with the check's code
 * and returns that code; 0 otherwise. */
uint32_t CheckAuthOrReply(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstLog, uint32_t u32AuthType)
{
    // The null resource makes USER_CheckAuth work with index 0. For a device-wide right the index
    // plays no part; for a per-channel right it is the bit of the first channel. As with decoding,
    // a non-zero return has already been answered.
    uint32_t u32Ret = USER_CheckAuth(pstLog->szUserName, pstLog->u32LoginID, nullptr, u32AuthType);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth, err[%d]", static_cast<int>(u32Ret));
        SendCommRsp(pstObj->pstReqMsg, false, u32Ret);
    }
    return u32Ret;
}

/* Whether a request came through the client gateway (then IE 2 is the
 * client's word, vouched for by the gateway). */
bool FromGateway(const BP_MSG_HEAD_S *pstMsg)
{
    return CORE_IsFromGateway(g_stUser.hMod, pstMsg);
}

/* ---- Login nodes --------------------------------------------------------------- */

void SendOfflineEv(const USER_LOGIN_NODE_S &stNode)
{
    // Needs the node still in place: KeepAliveTimeOut calls it under the online lock and before
    // the erase, since stNode refers to the list element itself.
    USER_OFFLINE_EV_S stEv{};
    stEv.u32LoginID = stNode.u32LoginID;
    stEv.u32Port = stNode.u32Port;
    CopyText(stEv.szUserName, sizeof(stEv.szUserName), stNode.szUserName, 19);
    stEv.stUserAddr = stNode.stUserAddr;
    BP_EVENT_S stEvent{1, USER_EV_SYS_USER_OFFLINE, sizeof(stEv), &stEv};
    uint32_t u32Ret = BP_SendEvent(g_stUser.hMod, &stEvent);
    if (u32Ret != 0)
        USER_LOG(BP_LOG_ERROR, u32Ret, "User send offline event(%u %u %s) failed.", stNode.u32LoginID,
                 stNode.u32Port, stNode.szUserName);
}

/* Caller holds the online write lock. */
std::list<USER_LOGIN_NODE_S>::iterator RemoveLogin(std::list<USER_LOGIN_NODE_S>::iterator it)
{
    (void)BP_TMR_Unregist(g_stUser.hMod, it->u32TimerId);
    // The timer goes first because its id is stored in the node. The returned iterator is the next
    // node, which lets a loop erase while it walks; the one passed in is dead afterwards.
    return g_stUser.lstOnline.erase(it);
}

// No last-seen time is compared: the firing of the timer is itself the expiry. The argument is the
// login id and not a node pointer, so a call that arrives after the node was removed finds
// nothing, logs that and returns.
void KeepAliveTimeOut(uint32_t, void *pvArg)
{
    const uint32_t u32LoginID = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pvArg));
    std::unique_lock lk(g_stUser.mtxOnline);
    auto it = std::find_if(g_stUser.lstOnline.begin(), g_stUser.lstOnline.end(),
                           [&](const USER_LOGIN_NODE_S &st) { return st.u32LoginID == u32LoginID; });
    if (it == g_stUser.lstOnline.end()) {
        USER_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Failed to find Login user %lu!", static_cast<unsigned long>(u32LoginID));
        return;
    }
    // Event and log line both read the node, so they must come before RemoveLogin.
    SendOfflineEv(*it);
    USER_LOG(BP_LOG_DETAIL, 0, "User [%s] failed to keepalive!", it->szUserName);
    RemoveLogin(it);
}

bool LoginIdUsed(uint32_t u32LoginID)
{
    // The caller holds mtxOnline and keeps it until the new node is in the list; otherwise two
    // logins could settle on the same id.
    return FindLogin(u32LoginID, nullptr) != nullptr;
}

uint32_t KeepAliveMsOf(const char *pszName)
{
    return NameEq(pszName, USER_NAME_BACKUP) ? kBackupKeepAliveMs : kKeepAliveMs;
}

/* Makes the login node of an accepted login; *pu32LoginID gets its id.
 * False when no node could be made. */
bool CreateLoginNode(VMP_USER_LOGIN_MSG_S *pstMsg, uint32_t *pu32LoginID)
{
    const VMP_LOGIN_ACCOUNT_S *pstAcc = pstMsg->stAccount.Body();
    const VMP_SERVER_ADDR_S *pstAddr = pstMsg->stClientAddr.Body();
    const bool bBackup = NameEq(pstAcc->szUserName, USER_NAME_BACKUP);
    // Held exclusively from the first search to the push_back, so the choice of an id and its
    // entry in the list are one step for other threads.
    std::unique_lock lk(g_stUser.mtxOnline);
    // A backup recorder that logs in again from the same address gets its existing id back instead
    // of a second node and timer. The whole address structure is compared; the port is not.
    if (bBackup) {
        for (auto &st : g_stUser.lstOnline)
            if (NameEq(st.szUserName, USER_NAME_BACKUP) &&
                memcmp(&st.stUserAddr, &pstAddr->stAddr, sizeof(BP_ADDR_S)) == 0) {
                *pu32LoginID = st.u32LoginID;
                return true;
            }
    }
    USER_LOGIN_NODE_S stNode{};
    stNode.u32LoginTime = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    CopyText(stNode.szUserName, sizeof(stNode.szUserName), pstAcc->szUserName, 19);
    stNode.stUserAddr = pstAddr->stAddr;
    stNode.u32Port = pstAddr->u16Port;
    // Here the client brings its own id in the handle. An id that does not parse or is already
    // taken refuses the login; it is not replaced by a random one, as the client would go on using
    // the id it sent.
    if (pstMsg->stLoginType.Body()->u8LoginType == 5 && pstMsg->stKorvi.u32Present == 1) {
        stNode.u32LoginType = 5;
        if (USER_ParseKorviHandle(pstMsg->stKorvi.Body()->szHandle, &stNode.u32LoginID) != 0) {
            USER_LOG(BP_LOG_ERROR, BP_E_PARAM, "User login id too small");
            return false;
        }
        if (LoginIdUsed(stNode.u32LoginID)) {
            USER_LOG(BP_LOG_ERROR, BP_E_PARAM, "The same user login id");
            return false;
        }
    } else {
        // Draws until the id is usable: not below the floor that USER_CheckLoginId demands, not
        // VMP_LOGIN_ID_INNER, which USER_CheckAuth lets pass without looking at any account, and
        // not in use by another login.
        do {
            uint32_t u32Rand = 0;
            if (getrandom(&u32Rand, sizeof(u32Rand), 0) != sizeof(u32Rand)) {
                USER_LOG(BP_LOG_SEVERE, BP_E_FAILED, "Failed to alloc timer!");
                return false;
            }
            stNode.u32LoginID = u32Rand;
        } while (stNode.u32LoginID < kLoginIdFloor || stNode.u32LoginID == VMP_LOGIN_ID_INNER ||
                 LoginIdUsed(stNode.u32LoginID));
    }
    // Registered before the node is stored, so a failure here leaves nothing to undo. Should the
    // timer fire early, KeepAliveTimeOut waits for mtxOnline, which is held here, and then finds
    // the finished node.
    BP_TMR_S stTmr{BP_TMR_PERIODIC, KeepAliveMsOf(stNode.szUserName), KeepAliveTimeOut,
                   reinterpret_cast<void *>(static_cast<uintptr_t>(stNode.u32LoginID)), 0};
    uint32_t u32Ret = BP_TMR_RegTimerProc(g_stUser.hMod, &stTmr);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg timer[%lu]", static_cast<unsigned long>(u32Ret));
        USER_LOG(BP_LOG_SEVERE, u32Ret, "Failed to alloc timer!");
        return false;
    }
    stNode.u32TimerId = stTmr.u32TimerId;
    // Keeps the hot-standby login out of the number that OnlineNumLocked returns, while it stays
    // in the list like any other login.
    stNode.u32NotCounted = bBackup ? 1 : 0;
    g_stUser.lstOnline.push_back(stNode);
    *pu32LoginID = stNode.u32LoginID;
    return true;
}

/* Removes a node just made for a login whose answer failed (no event). */
void DropLoginNode(uint32_t u32LoginID)
{
    // An id that is no longer there is no error: the keep-alive timer may have removed the node in
    // the meantime. The loop ends right after the erase because its iterator is no longer valid.
    std::unique_lock lk(g_stUser.mtxOnline);
    for (auto it = g_stUser.lstOnline.begin(); it != g_stUser.lstOnline.end(); ++it)
        if (it->u32LoginID == u32LoginID) {
            RemoveLogin(it);
            return;
        }
}

uint32_t OnlineNumLocked()
{
    // The caller holds mtxOnline, shared or exclusive.
    return static_cast<uint32_t>(std::count_if(g_stUser.lstOnline.begin(), g_stUser.lstOnline.end(),
                                               [](const USER_LOGIN_NODE_S &st) { return st.u32NotCounted != 1; }));
}

/* ---- Failed-login table -------------------------------------------------------- */

namespace {

/* USER_CredentialChecks. */
std::atomic<uint64_t> g_u64CredChecks{0};

/* Address bytes that count for a family. */
size_t AddrLen(const BP_ADDR_S &stAddr)
{
    // Every family other than IPv6 counts with its first four bytes.
    return stAddr.u16Family == BP_ADDR_FAMILY_IPV6 ? 16u : 4u;
}

bool SameAddr(const BP_ADDR_S &a, const BP_ADDR_S &b)
{
    // The family is compared first, so the length taken from a is the right one for b as well.
    return a.u16Family == b.u16Family && memcmp(a.au8Addr, b.au8Addr, AddrLen(a)) == 0;
}

/* Nodes of one source. Caller holds mtxSe. */
uint32_t SeCountOf(const BP_ADDR_S &stAddr)
{
    uint32_t u32Num = 0;
    // One bucket is enough: the bucket depends on the address alone, so the entries of a source
    // lie together whatever account names they carry.
    for (const auto &st : g_stUser.alstSe[SeBucket(stAddr)])
        u32Num += SameAddr(st.stUserAddr, stAddr) ? 1 : 0;
    return u32Num;
}

} // namespace

uint32_t SeBucket(const BP_ADDR_S &stAddr)
{
    /* The last four bytes: an IPv4 address whole, the host part of IPv6. */
    uint32_t u32V = 0;
    // The offset is 4 - 4 = 0 for IPv4 and 16 - 4 = 12 for IPv6. The value depends on the byte
    // order of the processor, which does no harm as long as it just picks a bucket in memory and
    // is not stored or sent.
    memcpy(&u32V, stAddr.au8Addr + AddrLen(stAddr) - 4, 4);
    return u32V % USER_SE_BUCKETS;
}

/* Caller holds mtxSe. */
USER_SE_NODE_S *SeFind(const BP_ADDR_S &stAddr, const char *pszName)
{
    for (auto &st : g_stUser.alstSe[SeBucket(stAddr)])
        if (SameAddr(st.stUserAddr, stAddr) && NameEq(st.szUserName, pszName))
            return &st;
    return nullptr;
}

std::list<USER_SE_NODE_S>::iterator SeErase(std::list<USER_SE_NODE_S> &lst, std::list<USER_SE_NODE_S>::iterator it)
{
    // Keeps the two counters in step with the lists, so take nodes out through this function and
    // not with a bare erase. The tests against 0 stop an unsigned counter from wrapping to a huge
    // value, which would make the table look full.
    if (it->bDatagram && g_stUser.u32SeDatagramNum > 0)
        --g_stUser.u32SeDatagramNum;
    if (g_stUser.u32SeNum > 0)
        --g_stUser.u32SeNum;
    return lst.erase(it);
}

/* Caller holds mtxSe. */
void SeRemove(const BP_ADDR_S &stAddr, const char *pszName)
{
    // Forgets the pair altogether, count and lock; its next failure starts again as a first one. A
    // pair that is not listed is left at that.
    auto &lst = g_stUser.alstSe[SeBucket(stAddr)];
    for (auto it = lst.begin(); it != lst.end(); ++it)
        if (SameAddr(it->stUserAddr, stAddr) && NameEq(it->szUserName, pszName)) {
            SeErase(lst, it);
            return;
        }
}

/* Drops the nodes whose count or lock has run out, should the tick be
 * late; a node still counting is never dropped (an attacker filling the
 * table must not reset its own count). Caller holds mtxSe. */
void SeReclaimExpired()
{
    // The monotonic clock keeps locks at their length when the date of the box is changed. The
    // loop advances by hand because SeErase already returns the next node.
    const uint64_t u64Now = SYS_ClockMonoMs();
    for (auto &lst : g_stUser.alstSe)
        for (auto it = lst.begin(); it != lst.end();) {
            if (u64Now >= it->u64DeadlineMs)
                it = SeErase(lst, it);
            else
                ++it;
        }
}

/* Whether a new node of this source must be refused (50807): the whole
 * table is full, the source holds its share, or datagram logins hold
 * theirs. Caller holds mtxSe. */
bool SeNoRoomFor(const USER_SE_SOURCE_S &stSource)
{
    auto Full = [&] {
        return g_stUser.u32SeNum >= USER_SE_MAX || SeCountOf(stSource.stAddr) >= USER_SE_PER_SOURCE ||
               (stSource.bDatagram && g_stUser.u32SeDatagramNum >= USER_SE_DATAGRAM_MAX);
    };
    // The sweep over all buckets is paid for only when the table looks full; the second test then
    // tells whether expired nodes made enough room.
    if (!Full())
        return false;
    SeReclaimExpired();
    return Full();
}

// SeAddFailure calls this after it has released mtxSe, so the message work here does not hold up
// other logins that wait for the table.
void SendLoginErrAlarm(const char *pszName, const BP_ADDR_S &stAddr)
{
    uint32_t u32AlarmId = 0;
    if (BP_GetModuleID(g_stUser.hMod, "alarm", &u32AlarmId) != 0) {
        USER_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed to get module id");
        return;
    }
    VMP_OBJ_PTR<VMP_ALARM_REPORT_MSG_S> pstObj(VMP_CreateAlmEventMsg(g_stUser.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        USER_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create alarm event msg");
        return;
    }
    pstObj->stUsers.SetCount(1);
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret == 0) {
        // One number serves both as the sequence number of the request and as the serial of the
        // alarm event.
        const uint32_t u32Seq = g_stUser.u32ReqCounter++;
        VMP_SetReqMsgHead(VMP_MSG_ALARM_REPORT, u32Seq, g_stUser.u32ModId, u32AlarmId, g_stUser.hMod, pstObj.get());
        VMP_ALARM_EVENT_S *pstEv = pstObj->stAlarmEvent.Body();
        pstEv->u32Serial = u32Seq;
        pstEv->stResCode.u8DevType = 16;
        pstEv->u16AlarmType = kAlarmIllegalAccess;
        VMP_USER_LOG_INFO_S *pstUser = pstObj->stUsers.At(0);
        CopyText(pstUser->szUserName, sizeof(pstUser->szUserName), pszName, 19);
        pstUser->stUserAddr = stAddr;
        u32Ret = BP_SendAsyncMsg(g_stUser.hMod, u32AlarmId, pstObj->pstReqMsg);
        if (u32Ret != 0)
            USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to send sync message");
    } else {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode request message");
    }
    // Reached after a failed encode, a failed send and a good send alike, so the request is freed
    // here in each case. The pointer is cleared so that the object does not keep it.
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
}

/* Records a failed attempt of (address, name); *pu32Status becomes 50808
 * when the pair locks. */
SE_RESULT_S SeAddFailure(const USER_SE_SOURCE_S &stSource, const char *pszName, uint8_t u8LoginType,
                         uint32_t *pu32Status)
{
    SE_RESULT_S stRes;
    bool bAlarm = false;
    const BP_ADDR_S &stAddr = stSource.stAddr;
    {
        // Search, room test and insertion share one lock, so two failures of the same pair cannot
        // create two nodes.
        std::lock_guard lk(g_stUser.mtxSe);
        USER_SE_NODE_S *pstNode = SeFind(stAddr, pszName);
        if (pstNode == nullptr) {
            if (SeNoRoomFor(stSource)) {
                /* Filled since the check before the password: refused the
                 * same way, never by dropping another pair's count. */
                *pu32Status = USER_ERR_MAX_SE_IP;
                return stRes;
            }
            USER_SE_NODE_S stNew{};
            // The first failure leaves 4 tries, the next ones 3, 2 and 1; the fifth reaches 0 and
            // locks the pair. The count is forgotten 300 seconds after the latest failure, not
            // after the first.
            stNew.u8TriesLeft = 4;
            stNew.u16SecsLeft = 300;
            stNew.stUserAddr = stAddr;
            stNew.bDatagram = stSource.bDatagram;
            CopyText(stNew.szUserName, sizeof(stNew.szUserName), pszName, 19);
            auto &lst = g_stUser.alstSe[SeBucket(stAddr)];
            lst.push_back(stNew);
            ++g_stUser.u32SeNum;
            g_stUser.u32SeDatagramNum += stSource.bDatagram ? 1 : 0;
            pstNode = &lst.back();
        } else {
            pstNode->u16SecsLeft = 300;
            // The test keeps the count at 0 when a locked pair fails again. Such a failure still
            // passes through the branch below, so the lock time starts anew and another alarm is
            // sent.
            if (pstNode->u8TriesLeft > 0)
                --pstNode->u8TriesLeft;
            if (pstNode->u8TriesLeft == 0) {
                pstNode->u32Locked = 1;
                // Login kinds 0 and 5 are locked for 600 seconds, the others for 60. This replaces
                // the 300 set just above, so the order of the two assignments matters.
                pstNode->u16SecsLeft = (u8LoginType == 0 || u8LoginType == 5) ? 600 : 60;
            }
        }
        // The same span is kept twice: u16SecsLeft is counted down by SeTick, the deadline serves
        // SeReclaimExpired. Both must be set together. For a 600-second lock the deadline is now +
        // 600000 ms.
        pstNode->u64DeadlineMs = SYS_ClockMonoMs() + pstNode->u16SecsLeft * 1000ull;
        if (pstNode->u32Locked == 1) {
            *pu32Status = USER_ERR_IP_LOCKED;
            bAlarm = true;
        }
        stRes = {true, pstNode->u8TriesLeft, pstNode->u16SecsLeft};
    }
    if (bAlarm)
        SendLoginErrAlarm(pszName, stAddr);
    return stRes;
}

void SeTick(uint32_t, void *)
{
    // Takes 10 seconds off at each call, so it must run at that interval. The test comes before
    // the subtraction, which keeps the unsigned field from wrapping: 300 seconds shrink to 10 in
    // 29 calls and the thirtieth drops the node.
    SeEraseIf([](USER_SE_NODE_S &st) {
        if (st.u16SecsLeft <= 10)
            return true;
        st.u16SecsLeft -= 10;
        return false;
    });
}

/* ---- IP access lists ------------------------------------------------------------- */

bool ParseIpv4(const char *pszText, uint32_t *pu32Ip)
{
    char szBuf[32];
    // The stored text need not be terminated; the copy is. On a text that is no IPv4 address the
    // output stays untouched.
    CopyText(szBuf, sizeof(szBuf), pszText, 31);
    BP_ADDR_S stAddr{};
    if (BP_inet_pton(BP_ADDR_FAMILY_IPV4, szBuf, &stAddr) != 0)
        return false;
    *pu32Ip = Ipv4HostOrder(stAddr);
    return true;
}

/* 0 permitted, 50803 refused, or a store code. */
uint32_t CheckIpPermit(const BP_ADDR_S &stAddr)
{
    // Decided before the setting is read, so programs on the box itself get through even when the
    // store fails or a list would exclude 127.0.0.1. Other 127.x addresses do not count as
    // loopback here.
    if (IsLoopback(stAddr))
        return 0;
    std::unique_ptr<CFG_AUTHORITY_S> pstCfg(new (std::nothrow) CFG_AUTHORITY_S());
    if (pstCfg == nullptr) {
        USER_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to BP_malloc. err is %lu", static_cast<unsigned long>(BP_E_NOMEM));
        return BP_E_NOMEM;
    }
    uint32_t u32Ret = Cfg_Get(CFG_AUTHORITY_CMD, pstCfg.get());
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to Cfg_Get.");
        return u32Ret;
    }
    if (pstCfg->u32Method == 0)
        return 0;
    const uint32_t u32Ip = Ipv4HostOrder(stAddr);
    auto InList = [&](const CFG_AUTHORITY_ADDR_S *pastList, bool *pbIn) -> uint32_t {
        *pbIn = false;
        for (uint32_t i = 0; i < 64; ++i) {
            // Entries of another type are skipped before their texts are parsed, so an unused slot
            // cannot fail the check.
            if (pastList[i].u32AddrType != 1)
                continue;
            uint32_t u32Begin = 0;
            uint32_t u32End = 0;
            // One unreadable range of type 1 ends the walk with an error, even if an earlier range
            // matched, and CheckIpPermit then refuses the address with that code.
            if (!ParseIpv4(pastList[i].szBeginAddr, &u32Begin) || !ParseIpv4(pastList[i].szEndAddr, &u32End)) {
                USER_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to USER_TransBeginAndEndAddrStr2bin. err is %lu",
                         static_cast<unsigned long>(BP_E_PARAM));
                return BP_E_PARAM;
            }
            if (stAddr.u16Family == BP_ADDR_FAMILY_IPV4 && u32Begin <= u32Ip && u32Ip <= u32End)
                *pbIn = true;
        }
        return 0;
    };
    bool bIn = false;
    // The method is a bit mask: 1 applies the black list, 2 the white list, 3 both. The black list
    // comes first and its refusal stands, as the white list is looked at only while the result is
    // still 0. An address in both lists is therefore refused.
    if ((pstCfg->u32Method & 1u) != 0) {
        u32Ret = InList(pstCfg->astBlack, &bIn);
        if (u32Ret == 0 && bIn)
            u32Ret = USER_ERR_NO_RIGHT;
    }
    if (u32Ret == 0 && (pstCfg->u32Method & 2u) != 0) {
        u32Ret = InList(pstCfg->astWhite, &bIn);
        if (u32Ret == 0 && !bIn)
            u32Ret = USER_ERR_NO_RIGHT;
    }
    if (u32Ret != 0)
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to USER_AuthorityCheck. err is %lu", static_cast<unsigned long>(u32Ret));
    return u32Ret;
}

/* ---- Rights ------------------------------------------------------------------ */

/* The bit test; caller holds the account lock. */
uint32_t BitTest(const USER_INFO_S &stUser, uint32_t u32Idx, uint32_t u32AuthType)
{
    // Types 0 to 3 are bits of u8AuthA and 8 to 12 bits of u8AuthB; both ignore the index. Types 4
    // to 7 use words 0 to 3 of a channel record and 13 uses word 4. For type 5 on channel 40 the
    // index is 39: record 39 / 32 = 1, word 1, bit 39 % 32 = 7.
    bool bSet = false;
    if (u32AuthType <= 3) {
        bSet = (stUser.u8AuthA >> u32AuthType) & 1u;
    } else if (u32AuthType >= 8 && u32AuthType <= 12) {
        bSet = (stUser.u8AuthB >> (u32AuthType - 8)) & 1u;
    } else if ((u32AuthType >= 4 && u32AuthType <= 7) || u32AuthType == 13) {
        const uint32_t u32Rec = u32Idx / 32;
        // The first test refuses channels beyond those the account was stored with, the second
        // keeps the access inside the array should the stored number be too large.
        if (u32Rec >= stUser.u32AuthNum || u32Rec >= USER_AUTH_REC_MAX)
            return USER_ERR_NO_RIGHT;
        const uint32_t u32Word = u32AuthType == 13 ? 4 : u32AuthType - 4;
        bSet = (stUser.astAuth[u32Rec].au32Bits[u32Word] >> (u32Idx % 32)) & 1u;
    } else {
        USER_LOG(BP_LOG_ERROR, USER_ERR_NO_RIGHT, "Wrong auth type[%d]", static_cast<int>(u32AuthType));
        return USER_ERR_NO_RIGHT;
    }
    return bSet ? 0 : USER_ERR_NO_RIGHT;
}

/* ---- Account store -------------------------------------------------------------- */

bool LoadVisit(const void *pRecord, void *pvArg)
{
    auto *pstCtx = static_cast<LOAD_CTX_S *>(pvArg);
    // Records beyond USER_MAX_NUM are passed over without an error. The record is copied, since
    // USER_LoadUserList hands the same buffer to the walk for the whole list.
    if (pstCtx->vec.size() < USER_MAX_NUM)
        pstCtx->vec.push_back(*static_cast<const USER_INFO_S *>(pRecord));
    return true;
}

/* A factory account: the administrator holds every right; "default" live
 * view only; the hot-standby account what a backup recorder needs of the
 * channels (live view, playback, recording, backup), no setting. */
void FactoryUser(USER_INFO_S *pstUser, const char *pszName, const char *pszPwd, FACTORY_KIND_E enKind)
{
    // Cleared first, so that what is not set below is zero, the order and the changed mark
    // included.
    memset(pstUser, 0, sizeof(*pstUser));
    CopyText(pstUser->szUserName, sizeof(pstUser->szUserName), pszName, 19);
    CopyText(pstUser->szPassword, sizeof(pstUser->szPassword), pszPwd, 63);
    CopyText(pstUser->szPlainPwd, sizeof(pstUser->szPlainPwd), pszPwd, 20);
    pstUser->u32AuthNum = AuthRecNum();
    const bool bAdmin = enKind == FACTORY_KIND_E::Admin;
    pstUser->u8UserType = enKind == FACTORY_KIND_E::Default ? 3 : 0;
    // The masks cover what BitTest reads: 0x0F is types 0 to 3, 0x1F is types 8 to 12. A new right
    // needs its bit here as well, or the administrator will lack it.
    pstUser->u8AuthA = bAdmin ? 0x0F : 0;
    pstUser->u8AuthB = bAdmin ? 0x1F : 0;
    for (uint32_t k = 0; k < pstUser->u32AuthNum; ++k)
        for (uint32_t w = 0; w < 5; ++w) {
            // "default" gets word 0, right type 4. The hot-standby account gets words 0, 2, 3 and
            // 4, which are types 4, 6, 7 and 13; word 1, type 5, is held back.
            const bool bSet = bAdmin || w == 0 || (enKind == FACTORY_KIND_E::Backup && w != 1);
            pstUser->astAuth[k].au32Bits[w] = bSet ? 0xFFFFFFFFu : 0;
        }
}

/* Appends to the list in the account-list order rule; caller holds the
 * write lock. */
void LinkUser(const USER_INFO_S &stUser)
{
    // Puts "default" in second place whatever its stored order, and at the end of an empty list
    // like any account. The others keep the order in which they are linked, so the caller must
    // pass them sorted.
    if (NameEq(stUser.szUserName, USER_NAME_DEFAULT) && !g_stUser.lstUsers.empty())
        g_stUser.lstUsers.insert(std::next(g_stUser.lstUsers.begin()), stUser);
    else
        g_stUser.lstUsers.push_back(stUser);
}

} // namespace user

/* ---- Public --------------------------------------------------------------------- */

const CFG_DESC_S *USER_CfgDescs(uint32_t *pu32Num)
{
    using namespace user;
    if (pu32Num != nullptr)
        *pu32Num = sizeof(s_astDescs) / sizeof(s_astDescs[0]);
    return s_astDescs;
}

/* Loads the accounts in their stored order. A store without accounts gets
 * the factory pair: the administrator and "default". */
uint32_t USER_LoadUserList()
{
    using namespace user;
    LOAD_CTX_S stCtx;
    USER_INFO_S stRec{};
    // The store is read into a local vector before any lock is taken; on an error the accounts in
    // memory stay as they were.
    uint32_t u32Ret = Cfg_ForEach(CFG_USER_LIST_CMD, &stRec, LoadVisit, &stCtx);
    if (u32Ret != 0)
        return u32Ret;
    if (stCtx.vec.empty()) {
        char szAdmin[20];
        if (!GetAdminName(szAdmin) || szAdmin[0] == '\0')
            CopyText(szAdmin, sizeof(szAdmin), "admin", 19);
        char szAdminPwd[64] = {};
        char szHaPwd[64] = {};
        (void)Cfg_Get(CFG_ADMIN_PASSWD_CMD, szAdminPwd);
        (void)Cfg_Get(CFG_HA_USER_PASSWD_CMD, szHaPwd);
        // Three accounts are made, as the hot-standby account joins the administrator and
        // "default".
        stCtx.vec.resize(3);
        FactoryUser(&stCtx.vec[0], szAdmin, szAdminPwd, FACTORY_KIND_E::Admin);
        FactoryUser(&stCtx.vec[1], USER_NAME_DEFAULT, "", FACTORY_KIND_E::Default);
        FactoryUser(&stCtx.vec[2], USER_NAME_BACKUP, szHaPwd, FACTORY_KIND_E::Backup);
        for (uint32_t i = 0; i < stCtx.vec.size(); ++i) {
            // The position is stored with the record, so the next load sorts the accounts the same
            // way.
            stCtx.vec[i].u32Order = i;
            (void)Cfg_Set(CFG_USER_LIST_CMD, &stCtx.vec[i]);
        }
    }
    // A stable sort leaves accounts with equal order numbers as the store delivered them.
    std::stable_sort(stCtx.vec.begin(), stCtx.vec.end(),
                     [](const USER_INFO_S &a, const USER_INFO_S &b) { return a.u32Order < b.u32Order; });
    // The old list is emptied and refilled under one exclusive lock, so no check can see a
    // half-loaded list.
    std::unique_lock lk(g_stUser.mtxUsers);
    g_stUser.lstUsers.clear();
    for (auto &st : stCtx.vec) {
        // Done before MakeCipher, which reads the plain password, and before the account becomes
        // visible in the list.
        st.szPlainPwd[20] = '\0';
        st.u32AuthNum = std::min(st.u32AuthNum, USER_AUTH_REC_MAX);
        MakeCipher(&st);
        LinkUser(st);
        // Stays one above the highest order seen: orders 0, 1 and 2 give 3. The maximum with the
        // present value means that a reload never lowers it.
        g_stUser.u32NextOrder = std::max(g_stUser.u32NextOrder, st.u32Order + 1);
    }
    return 0;
}

void USER_ResetForTest()
{
    using namespace user;
    {
        // The locks are taken one after the other and not nested. The two counters are zeroed
        // together with the buckets they count.
        std::unique_lock lk(g_stUser.mtxUsers);
        g_stUser.lstUsers.clear();
        g_stUser.u32NextOrder = 0;
    }
    {
        std::unique_lock lk(g_stUser.mtxOnline);
        g_stUser.lstOnline.clear();
    }
    std::lock_guard lk(g_stUser.mtxSe);
    for (auto &lst : g_stUser.alstSe)
        lst.clear();
    g_stUser.u32SeNum = 0;
    g_stUser.u32SeDatagramNum = 0;
}

uint32_t USER_CheckAuth(const char *pszUserName, uint32_t u32LoginID, const VMP_RES_CODE_S *pstResCode,
                        uint32_t u32AuthType)
{
    using namespace user;
    if (pszUserName == nullptr || pszUserName[0] == '\0')
        return BP_E_NULL;
    // The internal id passes without an account or login being looked up, though the name must
    // still not be empty. CreateLoginNode never gives this id to a client.
    if (u32LoginID == VMP_LOGIN_ID_INNER)
        return 0;
    // Channels count from 1 and bits from 0: channel 1 is index 0. A missing resource or channel 0
    // also gives index 0.
    const uint32_t u32Idx = (pstResCode == nullptr || pstResCode->u8ChlID == 0) ? 0 : pstResCode->u8ChlID - 1u;
    {
        // Asked before the login, so an unknown account is reported as such and not as "not logged
        // in". The lock ends with the block because the account and online locks must not overlap.
        std::shared_lock lk(g_stUser.mtxUsers);
        if (FindUser(pszUserName) == nullptr)
            return USER_ERR_NO_USER;
    }
    {
        std::shared_lock lk(g_stUser.mtxOnline);
        // "default" needs no login. For other accounts the id and the name must belong to the same
        // node.
        if (!NameEq(pszUserName, USER_NAME_DEFAULT) && FindLogin(u32LoginID, pszUserName) == nullptr)
            return USER_ERR_NOT_LOGIN;
    }
    // The account is looked up again because the lock was released in between and the account may
    // have been deleted since; the first pointer must not be reused.
    std::shared_lock lk(g_stUser.mtxUsers);
    const USER_INFO_S *pstUser = FindUser(pszUserName);
    if (pstUser == nullptr)
        return USER_ERR_NO_USER;
    return BitTest(*pstUser, u32Idx, u32AuthType);
}

// Tests the right alone and does not ask whether the account is logged in; USER_CheckAuth does
// that. Channel numbers start at 1, and 0 is treated like 1.
uint32_t USER_CheckChannelAuth(const char *pszUserName, uint32_t u32ChlNum, uint32_t u32AuthType)
{
    using namespace user;
    if (pszUserName == nullptr) {
        USER_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input null param");
        return BP_E_PARAM;
    }
    std::shared_lock lk(g_stUser.mtxUsers);
    const USER_INFO_S *pstUser = FindUser(pszUserName);
    if (pstUser == nullptr)
        return USER_ERR_NO_USER;
    return BitTest(*pstUser, u32ChlNum == 0 ? 0 : u32ChlNum - 1, u32AuthType);
}

uint32_t USER_CheckUserExist(const char *pszUserName)
{
    using namespace user;
    if (pszUserName == nullptr || pszUserName[0] == '\0')
        return BP_E_NULL;
    std::shared_lock lk(g_stUser.mtxUsers);
    return FindUser(pszUserName) != nullptr ? 0 : USER_ERR_NO_USER;
}

uint32_t USER_CheckLoginId(uint32_t u32LoginID, const char *pszUserName)
{
    using namespace user;
    // A null name has to be refused here, since FindLogin would take it to mean any name.
    if (u32LoginID < kLoginIdFloor || pszUserName == nullptr)
        return BP_E_PARAM;
    std::shared_lock lk(g_stUser.mtxOnline);
    return FindLogin(u32LoginID, pszUserName) != nullptr ? 0 : USER_ERR_NOT_LOGIN;
}

uint32_t USER_FindLoginNodeById(uint32_t u32LoginID, USER_LOGIN_INFO_S *pstOut)
{
    using namespace user;
    if (pstOut == nullptr)
        return BP_E_NULL;
    std::shared_lock lk(g_stUser.mtxOnline);
    const USER_LOGIN_NODE_S *pstNode = FindLogin(u32LoginID, nullptr);
    if (pstNode == nullptr)
        return USER_ERR_NOT_LOGIN;
    *pstOut = {pstNode->u32LoginID, pstNode->u32Port, {}, pstNode->stUserAddr, pstNode->u32LoginTime};
    // The caller gets a copy made under the lock, so it can use the data after the node has gone.
    memcpy(pstOut->szUserName, pstNode->szUserName, sizeof(pstOut->szUserName));
    return 0;
}

uint32_t USER_HasLockedIP()
{
    using namespace user;
    // A lock counts here until its node is removed by the tick or by a sweep; the deadline itself
    // is not compared.
    std::lock_guard lk(g_stUser.mtxSe);
    for (auto &lst : g_stUser.alstSe)
        for (auto &st : lst)
            if (st.u32Locked == 1)
                return 1;
    return 0;
}

uint32_t USER_ParseKorviHandle(const char *pszHandle, uint32_t *pu32Id)
{
    using namespace user;
    if (pszHandle == nullptr || pu32Id == nullptr)
        return BP_E_PARAM;
    uint64_t u64 = 0;
    size_t i = 0;
    for (; i < 32 && pszHandle[i] != '\0'; ++i) {
        // An eleventh digit is refused before it is added, so the 64-bit sum cannot overflow;
        // leading zeros count as digits. The largest id accepted below is 4294967294, while
        // 4294967295 has ten digits but fails the range test. *pu32Id is written on success only.
        if (pszHandle[i] < '0' || pszHandle[i] > '9' || i >= 10)
            return BP_E_PARAM;
        u64 = u64 * 10 + static_cast<uint64_t>(pszHandle[i] - '0');
    }
    if (i == 0 || i == 32 || u64 < kLoginIdFloor || u64 > 0xFFFFFFFEull)
        return BP_E_PARAM;
    *pu32Id = static_cast<uint32_t>(u64);
    return 0;
}

uint32_t USER_WeakPwdDecide(const USER_WEAK_IN_S *pstIn, uint32_t *pu32Local)
{
    // Without an answer about the network the client is taken as public and not in the same
    // network, the stricter case. A PPP link then counts as local, whatever the two answers said.
    uint32_t u32Pub = 1;
    uint32_t u32Same = 0;
    if (pstIn->u32NetAsked != 0) {
        u32Pub = pstIn->u32Pub;
        u32Same = pstIn->u32Same;
        if (pstIn->u32PPP == 1) {
            u32Pub = 0;
            u32Same = 1;
        }
    }
    // Login types 1 and 2 and a cleared flag skip the password strength. Otherwise a local client
    // passes and a remote one needs a strong password: with u32NetAsked 0, type 0, flag 1 and
    // u32Strong 0 the result is *pu32Local 0 and USER_ERR_WEAK_PASSWD.
    if (pstIn->u8LoginType == 1 || pstIn->u8LoginType == 2 || pstIn->u32Flag == 0) {
        *pu32Local = 1;
        return 0;
    }
    if (u32Pub != 1 && u32Same == 1) {
        *pu32Local = 1;
        return 0;
    }
    *pu32Local = 0;
    if (pstIn->u32Strong == 1)
        return 0;
    USER_LOG(BP_LOG_ERROR, USER_ERR_WEAK_PASSWD, "In Public network, weak passwd can not login.");
    return USER_ERR_WEAK_PASSWD;
}

uint32_t USER_CheckPasswdFailPair(const BP_ADDR_S *pstAddr, const char *pszUserName)
{
    using namespace user;
    if (pstAddr == nullptr || pszUserName == nullptr)
        return BP_E_NULL;
    std::lock_guard lk(g_stUser.mtxSe);
    // Swept first, so that a lock whose time is over no longer refuses anyone even if the tick is
    // late.
    SeReclaimExpired();
    const USER_SE_NODE_S *pstSe = SeFind(*pstAddr, pszUserName);
    // A pair without a node would need one if its password turned out wrong, so it is refused
    // beforehand when there is no room. A pair already listed needs no room.
    if (pstSe == nullptr)
        return SeNoRoomFor({*pstAddr, false}) ? USER_ERR_MAX_SE_IP : 0;
    return pstSe->u32Locked == 1 ? USER_ERR_IP_LOCKED : 0;
}

uint32_t USER_RecordPasswdFailure(const BP_ADDR_S *pstAddr, const char *pszUserName)
{
    using namespace user;
    if (pstAddr == nullptr || pszUserName == nullptr)
        return BP_E_NULL;
    {
        // Failures for unknown names take no place in the table through this call. The account
        // lock is released before SeAddFailure takes mtxSe. The result is 0 when the failure was
        // just counted, 50808 when the pair is locked and 50807 when there was no room.
        std::shared_lock lk(g_stUser.mtxUsers);
        if (FindUser(pszUserName) == nullptr)
            return USER_ERR_NO_USER;
    }
    uint32_t u32Status = 0;
    /* Login kind 0: the lock time of a client login. */
    (void)SeAddFailure({*pstAddr, false}, pszUserName, 0, &u32Status);
    return u32Status;
}

void USER_NoteCredentialCheck()
{
    // Relaxed order is enough: the number is a plain count and no other data is published through
    // it.
    user::g_u64CredChecks.fetch_add(1, std::memory_order_relaxed);
}

uint64_t USER_CredentialChecks()
{
    return user::g_u64CredChecks.load(std::memory_order_relaxed);
}

uint32_t USER_GetUserPasswd(const char *pszUserName, uint32_t u32PlainSize, char *pszPlain, uint32_t u32PwdSize,
                            char *pszPwd, uint8_t *pu8Changed)
{
    USER_NoteCredentialCheck();
    using namespace user;
    if (pszUserName == nullptr)
        return BP_E_NULL;
    USER_INFO_S stRec{};
    // Fills the key of the record; Cfg_Get then finds the account by it. This reads the store and
    // not the list in memory, so mtxUsers is not needed.
    CopyText(stRec.szUserName, sizeof(stRec.szUserName), pszUserName, 20);
    uint32_t u32Ret = Cfg_Get(CFG_USER_LIST_CMD, &stRec);
    if (u32Ret == CFG_E_NOREC)
        return BP_E_GENERAL;
    if (u32Ret != 0)
        return u32Ret;
    /* No plain password (an account added without one): nothing a server
     * could check a client against, and never the empty text. */
    if (pszPlain != nullptr && stRec.szPlainPwd[0] == '\0')
        return BP_E_NOAUTH;
    if (pszPlain != nullptr && u32PlainSize > 0)
        CopyText(pszPlain, u32PlainSize, stRec.szPlainPwd, sizeof(stRec.szPlainPwd));
    if (pszPwd != nullptr && u32PwdSize > 0)
        CopyText(pszPwd, u32PwdSize, stRec.szPassword, sizeof(stRec.szPassword));
    if (pu8Changed != nullptr)
        *pu8Changed = stRec.u8PwdChanged;
    return 0;
}

namespace user {

uint32_t CheckDigestResponse(const char *pszMethod, const USER_DIGEST_S *pstCtx, const char *pszPwd)
{
    if (pszMethod == nullptr || pstCtx == nullptr || pszPwd == nullptr || pstCtx->pszResponse == nullptr) {
        USER_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    CORE_HASHHEX szHA1{};
    uint32_t u32Ret =
        CORE_DigestCalcHA1("MD5", pstCtx->pszUserName, pstCtx->pszRealm, pszPwd, pstCtx->pszNonce, nullptr, szHA1);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to DigestCalcHA1, ret=%u", u32Ret);
        return BP_E_GENERAL;
    }
    CORE_HASHHEX szResp{};
    CORE_HASHHEX szEntity{};
    // Without a qop the older form of the digest applies, which leaves out nonce count and client
    // nonce, so both are passed as null then.
    u32Ret = CORE_DigestCalcResponse(szHA1, pstCtx->pszNonce, pstCtx->pszQop != nullptr ? pstCtx->pszNc : nullptr,
                                     pstCtx->pszQop != nullptr ? pstCtx->pszCnonce : nullptr, pstCtx->pszQop,
                                     pszMethod, pstCtx->pszUri, szEntity, szResp);
    if (u32Ret != 0) {
        USER_LOG(BP_LOG_ERROR, u32Ret, "Failed to DigestCalcResponse, ret=%u", u32Ret);
        return BP_E_GENERAL;
    }
    // BP_E_NOAUTH stands for a response that does not match; a failed calculation returned
    // BP_E_GENERAL above, so a caller can tell the two apart.
    return strncmp(szResp, pstCtx->pszResponse, CORE_HASHHEX_LEN) == 0 ? 0u : uint32_t{BP_E_NOAUTH};
}

bool DynamicSdkMatch(const char *pszPwd, bool bDigest, const char *pszMethod, const USER_DIGEST_S *pstCtx)
{
    char aszKey[3][64] = {};
    CLOUD_GetDynamicSDKPwd(aszKey[0], aszKey[1], aszKey[2]);
    for (auto &szKey : aszKey) {
        // An unfilled key must be skipped, or it would match an empty password. In digest mode
        // pszPwd is not read, in plain mode pszMethod and pstCtx are not, so the callers pass null
        // for them.
        if (szKey[0] == '\0')
            continue;
        if (bDigest ? CheckDigestResponse(pszMethod, pstCtx, szKey) == 0 : strncmp(szKey, pszPwd, 64) == 0)
            return true;
    }
    return false;
}

} // namespace user

uint32_t USER_CheckDigest(const char *pszMethod, const USER_DIGEST_S *pstCtx, uint32_t *pu32Dynamic)
{
    USER_NoteCredentialCheck();
    using namespace user;
    if (pszMethod == nullptr || pstCtx == nullptr || pu32Dynamic == nullptr || pstCtx->pszUserName == nullptr)
        return BP_E_PARAM;
    *pu32Dynamic = 0;
    char szPlain[24] = {};
    {
        std::shared_lock lk(g_stUser.mtxUsers);
        const USER_INFO_S *pstUser = FindUser(pstCtx->pszUserName);
        if (pstUser == nullptr)
            return USER_ERR_NO_USER;
        // The password is copied so that the hashing below runs without the account lock.
        memcpy(szPlain, pstUser->szPlainPwd, sizeof(szPlain));
    }
    // An account without a plain password goes straight to the dynamic keys. Both ways return 0;
    // *pu32Dynamic tells which one matched.
    if (szPlain[0] != '\0' && CheckDigestResponse(pszMethod, pstCtx, szPlain) == 0)
        return 0;
    if (!DynamicSdkMatch(nullptr, true, pszMethod, pstCtx))
        return BP_E_NOAUTH;
    *pu32Dynamic = 1;
    return 0;
}

uint32_t USER_CheckBasic(const char *pszBase64, uint32_t *pu32Dynamic)
{
    USER_NoteCredentialCheck();
    using namespace user;
    if (pszBase64 == nullptr || pu32Dynamic == nullptr) {
        USER_LOG(BP_LOG_ERROR, BP_E_NULL, "Point is NULL");
        return BP_E_NULL;
    }
    *pu32Dynamic = 0;
    // One byte more than the decoder may fill, so the text stays terminated even with 128 decoded
    // bytes.
    uint8_t au8Buf[129] = {};
    uint32_t u32Count = 128;
    if (CORE_Base64Decode(pszBase64, au8Buf, &u32Count) != 0) {
        USER_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to decode base64");
        return BP_E_GENERAL;
    }
    const char *pszText = reinterpret_cast<const char *>(au8Buf);
    // The first colon divides the text, so a password may contain colons and a name may not:
    // "user:a:b" is name "user" and password "a:b". The search is bounded by the decoded length
    // because the text may contain zero bytes.
    const char *pszColon = static_cast<const char *>(memchr(pszText, ':', u32Count));
    if (pszColon == nullptr) {
        /* the decoded text holds the password: it is never written */
        USER_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "Failed to find : charater %s", "******");
        return BP_E_NOAUTH;
    }
    char szUser[64] = {};
    char szPwd[64] = {};
    CopyText(szUser, sizeof(szUser), pszText, static_cast<size_t>(pszColon - pszText));
    // What is left after the colon: with 8 decoded bytes and the colon at index 4 that is 8 - 4 -
    // 1 = 3 characters. A colon at the very end gives 0 and an empty password.
    CopyText(szPwd, sizeof(szPwd), pszColon + 1, static_cast<size_t>(pszText + u32Count - pszColon - 1));
    if (USER_CheckUserExist(szUser) != 0)
        return USER_ERR_NO_USER;
    char szStored[32] = {};
    // USER_GetUserPasswd counts a credential check of its own, so a Basic check that gets this far
    // adds two to the counter.
    if (USER_GetUserPasswd(szUser, sizeof(szStored), szStored, 0, nullptr, nullptr) == 0 && szStored[0] != '\0' &&
        strncmp(szStored, szPwd, 64) == 0)
        return 0;
    if (!DynamicSdkMatch(szPwd, false, nullptr, nullptr))
        return BP_E_NOAUTH;
    *pu32Dynamic = 1;
    return 0;
}

