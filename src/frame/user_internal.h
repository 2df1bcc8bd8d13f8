/*
 * The module "user" inside: its lists, their locks and the helpers the
 * account code (user_func.cpp) shares with the request handlers
 * (user_handlers.cpp).
 */
#ifndef NVR_FRAME_USER_INTERNAL_H
#define NVR_FRAME_USER_INTERNAL_H

#include "src/frame/user_func.h"
#include "src/frame/core_proc.h"

#include <sys/random.h>

#include <algorithm>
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

namespace user {

constexpr uint32_t kKeepAliveMs = 90000;
constexpr uint32_t kBackupKeepAliveMs = 15000;
constexpr uint32_t kSeTickMs = 10000;
constexpr uint32_t kLoginIdFloor = 1000;
constexpr uint16_t kOptMajorUser = 3;
constexpr uint16_t kAlarmIllegalAccess = 404;

struct USER_LOGIN_NODE_S {
    uint32_t u32LoginType;
    uint32_t u32LoginID;
    uint32_t u32TimerId;
    uint32_t u32Port;
    char szUserName[20];
    BP_ADDR_S stUserAddr;
    uint32_t u32NotCounted;
    uint32_t u32LoginTime;
};

/* Where failed logins come from: the address the connection or datagram
 * really came from (for a client-port login the gateway's source IE; for
 * the ONVIF and RTSP servers their socket's peer), never the address a
 * login claims. */
struct USER_SE_SOURCE_S {
    BP_ADDR_S stAddr;
    bool bDatagram; /* a UDP datagram: its source address may be forged */
};

struct USER_SE_NODE_S {
    uint32_t u32Locked;
    uint8_t u8TriesLeft;
    uint16_t u16SecsLeft;
    BP_ADDR_S stUserAddr; /* the source's address */
    char szUserName[20];
    uint64_t u64DeadlineMs; /* platform time its count (or lock) runs out */
    bool bDatagram;         /* made by a datagram login */
};

struct USER_MOD_S {
    CORE_MOD_S *pstMod = nullptr;
    uint32_t u32ModId = 0;
    uint32_t hMod = 0;
    std::shared_mutex mtxUsers;
    std::list<USER_INFO_S> lstUsers;
    std::shared_mutex mtxOnline;
    std::list<USER_LOGIN_NODE_S> lstOnline;
    std::mutex mtxSe;
    std::list<USER_SE_NODE_S> alstSe[USER_SE_BUCKETS];
    uint32_t u32SeNum = 0;
    uint32_t u32SeDatagramNum = 0; /* of which made by datagram logins */
    uint32_t u32ReqCounter = 0;
    uint32_t u32NextOrder = 0;
};

extern USER_MOD_S g_stUser;

#define USER_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

struct SE_RESULT_S {
    bool bHave = false;
    uint8_t u8Tries = 0;
    uint16_t u16Secs = 0;
};

struct LOAD_CTX_S {
    std::vector<USER_INFO_S> vec;
};

enum class FACTORY_KIND_E { Admin, Default, Backup };

/* ---- Shared by the account code and the handlers ---- */

bool NameEq(const char *a, const char *b, size_t n = 20);
void CopyText(char *pszDst, size_t ulSize, const char *pszSrc, size_t ulSrcMax);
uint32_t ChlCount();
uint32_t AuthRecNum();
bool IsLoopback(const BP_ADDR_S &stAddr);
uint32_t Ipv4HostOrder(const BP_ADDR_S &stAddr);
bool GetAdminName(char szName[20]);
bool IsAdmin(const char *pszName);
USER_INFO_S *FindUser(const char *pszName);
USER_LOGIN_NODE_S *FindLogin(uint32_t u32LoginID, const char *pszName);
void MakeCipher(USER_INFO_S *pstUser);
bool Unscramble(const char *pszCipher80, char szPlain[24]);
void StartBuzzer();
void SendCommRsp(BP_MSG_HEAD_S *pstReq, bool bOk, uint32_t u32Status);
void SendObjRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Status);
uint32_t DecodeReqOrReply(VMP_MSG_OBJ_S *pstObj, VMP_MSG_OBJ_S *pstMsg, bool bLog);
uint32_t CheckAuthOrReply(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstLog, uint32_t u32AuthType);
bool FromGateway(const BP_MSG_HEAD_S *pstMsg);
void SendOfflineEv(const USER_LOGIN_NODE_S &stNode);
std::list<USER_LOGIN_NODE_S>::iterator RemoveLogin(std::list<USER_LOGIN_NODE_S>::iterator it);
void KeepAliveTimeOut(uint32_t, void *pvArg);
bool LoginIdUsed(uint32_t u32LoginID);
uint32_t KeepAliveMsOf(const char *pszName);
bool CreateLoginNode(VMP_USER_LOGIN_MSG_S *pstMsg, uint32_t *pu32LoginID);
void DropLoginNode(uint32_t u32LoginID);
uint32_t OnlineNumLocked();
uint32_t SeBucket(const BP_ADDR_S &stAddr);
USER_SE_NODE_S *SeFind(const BP_ADDR_S &stAddr, const char *pszName);
void SeRemove(const BP_ADDR_S &stAddr, const char *pszName);
void SeReclaimExpired();
bool SeNoRoomFor(const USER_SE_SOURCE_S &stSource);
void SendLoginErrAlarm(const char *pszName, const BP_ADDR_S &stAddr);
SE_RESULT_S SeAddFailure(const USER_SE_SOURCE_S &stSource, const char *pszName, uint8_t u8LoginType,
                         uint32_t *pu32Status);
void SeTick(uint32_t, void *);
bool ParseIpv4(const char *pszText, uint32_t *pu32Ip);
uint32_t CheckIpPermit(const BP_ADDR_S &stAddr);
uint32_t BitTest(const USER_INFO_S &stUser, uint32_t u32Idx, uint32_t u32AuthType);
bool LoadVisit(const void *pRecord, void *pvArg);
void FactoryUser(USER_INFO_S *pstUser, const char *pszName, const char *pszPwd, FACTORY_KIND_E enKind);
void LinkUser(const USER_INFO_S &stUser);
uint32_t CheckDigestResponse(const char *pszMethod, const USER_DIGEST_S *pstCtx, const char *pszPwd);
bool DynamicSdkMatch(const char *pszPwd, bool bDigest, const char *pszMethod, const USER_DIGEST_S *pstCtx);

/* Ends every login fnSel selects, each with its offline event; how many. */
template <class SEL_F>
uint32_t EndLoginsIf(SEL_F fnSel)
{
    uint32_t u32Num = 0;
    std::unique_lock lk(g_stUser.mtxOnline);
    for (auto it = g_stUser.lstOnline.begin(); it != g_stUser.lstOnline.end();) {
        if (fnSel(*it)) {
            SendOfflineEv(*it);
            it = RemoveLogin(it);
            ++u32Num;
        } else {
            ++it;
        }
    }
    return u32Num;
}

/* Unlinks a failed-login node and lowers the counts; the next node.
 * Caller holds mtxSe. */
std::list<USER_SE_NODE_S>::iterator SeErase(std::list<USER_SE_NODE_S> &lst, std::list<USER_SE_NODE_S>::iterator it);

/* Removes every failed-login node fnSel selects (fnSel may change the
 * others). Takes mtxSe. */
template <class SEL_F>
void SeEraseIf(SEL_F fnSel)
{
    std::lock_guard lk(g_stUser.mtxSe);
    for (auto &lst : g_stUser.alstSe)
        for (auto it = lst.begin(); it != lst.end();) {
            if (fnSel(*it))
                it = SeErase(lst, it);
            else
                ++it;
        }
}

} // namespace user

/* Reads the accounts from the store into the list (start-up). */
uint32_t USER_LoadUserList();
/* Counts one credential check (USER_CredentialChecks). */
void USER_NoteCredentialCheck();

#endif
