/*
 * Module "adapter", the client gateway: its life cycle, the answers of
 * modules and their notifications to one client, the notifications it makes
 * from platform events for every bound client, the port change, and its
 * maintenance commands. Receiving is in adpt_msg_recv.cpp, queueing and
 * routing in adpt.cpp.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/bp/bp_direct.h"
#include "platform/cfg/cfg.h"
#include "src/frame/adpt_internal.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/frame/port_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"

// __mod_init builds the ADPT_MODULE_S at the address of the CORE_MOD_S it is given, and
// ADPT_Destroy frees it through that same pointer. Both rely on the base sitting at offset 0, so
// stMod must stay the first member.
static_assert(std::is_standard_layout_v<ADPT_MODULE_S>, "the module object begins with CORE_MOD_S");
static_assert(offsetof(ADPT_MODULE_S, stMod) == 0);

namespace {
namespace adapter_module {

constexpr uint32_t ADPT_MOD_MASK = 39;

/* The gateway, for the maintenance commands and the read-only views of
 * adpt.h (its handlers get it as their argument). */
std::atomic<ADPT_MODULE_S *> g_pstAdpt{nullptr};

/* Bodies of the notifications the gateway builds. */
struct __attribute__((packed)) ADPT_NOTIFY_SYS_S {
    // The offsets noted beside the fields count from the start of the message, head included, so
    // the first body byte is at 36. Each IE head of 4 bytes is followed directly by its value.
    BP_MSG_IE_S stResIe;      /* 36 IE 5 */
    VMP_RES_CODE_S stResCode; /* 40 */
    BP_MSG_IE_S stStatusIe;   /* 48 IE 505 */
    VMP_DEV_STATUS_S stStatus; /* 52 */
};
// 4 + 8 + 4 + 8 bytes. The struct is copied as it stands into the message, so a change of size
// here changes what clients receive.
static_assert(sizeof(ADPT_NOTIFY_SYS_S) == 24);

struct __attribute__((packed)) ADPT_NOTIFY_ALARM_S {
    BP_MSG_IE_S stResIe;           /* 36 IE 5 */
    VMP_RES_CODE_S stResCode;      /* 40 */
    BP_MSG_IE_S stAlarmIe;         /* 48 IE 644 */
    VMP_ALARM_TYPE_TIME_S stAlarm; /* 52 */
};
// 4 + 8 + 4 + 12 bytes, with no padding because the struct is packed.
static_assert(sizeof(ADPT_NOTIFY_ALARM_S) == 28);

/* IE 763: the channel, then stream type, video payload, video encoding (3
 * H.265), two audio payload values, 3 bytes zero. */
struct __attribute__((packed)) ADPT_ENCODE_CHANGE_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    // Follows the channel without a gap, so that __NotifyMedia can fill both fields with one copy
    // of the 13 event bytes.
    uint8_t au8Stream[5];     /* 8 copied from the event */
    uint8_t au8Reserved[3];   /* 13 */
};
static_assert(sizeof(ADPT_ENCODE_CHANGE_S) == 16);

struct __attribute__((packed)) ADPT_NOTIFY_ENCODE_S {
    BP_MSG_IE_S stIe;              /* 36 IE 763 */
    ADPT_ENCODE_CHANGE_S stChange; /* 40 */
};
static_assert(sizeof(ADPT_NOTIFY_ENCODE_S) == 20);

constexpr uint16_t VMP_IE_ENCODE_CHANGE = 763;

/* Alarm event data: ALARM_EVENT_S (28) and the time it was sent. */
constexpr uint32_t ADPT_ALARM_EV_LEN = 32;
// Positions inside the event data, not inside the outgoing message. The time is the last field
// read, at bytes 28 to 31, which is why 32 bytes are the least that __NotifyAlarm accepts.
constexpr uint32_t ADPT_ALARM_EV_RES = 4;
constexpr uint32_t ADPT_ALARM_EV_TYPE = 12;
constexpr uint32_t ADPT_ALARM_EV_TIME = 28;
/* Encoding event data: the channel and five stream bytes. */
constexpr uint32_t ADPT_ENCODE_EV_LEN = 13;

/* ---- Notifications ---------------------------------------------------------- */

BP_MSG_HEAD_S *ADPT_NewNotify(ADPT_MODULE_S *pstAdpt, uint16_t u16Command, uint8_t u8Type, uint32_t u32BodyLen)
{
    BP_MSG_HEAD_S *pstMsg = nullptr;
    // The caller owns the returned message and frees it with BP_FreeMsgData. The body is left for
    // the caller to fill, and the sequence number is set later by ADPT_NotifyAll, once per route.
    // Null means the message could not be created.
    if (BP_CreateLengthMsg(pstAdpt->stMod.hModHandle, BP_MSG_HEAD_LEN + u32BodyLen, &pstMsg) != BP_OK)
        return nullptr;
    pstMsg->u16MessageFlag = BP_MSG_FLAG;
    pstMsg->u8Version = BP_MSG_VERSION;
    pstMsg->u8Type = u8Type;
    pstMsg->u16Command = u16Command;
    pstMsg->u16Status = 0;
    pstMsg->u32SrcModId = pstAdpt->stMod.u32ModId;
    pstMsg->u32DstModId = 0;
    pstMsg->u32SrcModHandle = 0;
    pstMsg->u32LoginID = 0;
    pstMsg->u32ContentLength = u32BodyLen;
    pstMsg->u8ByteOrder = 0;
    return pstMsg;
}

/* One copy to every route, each with the next notification number. */
void ADPT_NotifyAll(ADPT_MODULE_S *pstAdpt, BP_MSG_HEAD_S *pstMsg)
{
    // Declared before the lock guard, so it is destroyed after it: the scope ends with mtxRoute
    // already released.
    ADPT_OUT_SCOPE stOut(pstAdpt, true);
    std::lock_guard<std::mutex> lk(pstAdpt->mtxRoute);
    for (ADPT_ROUTE_S *pstRoute = pstAdpt->stRouteHead.pstNext; pstRoute != &pstAdpt->stRouteHead;
         pstRoute = pstRoute->pstNext) {
        // One message buffer serves the whole list and only its number is rewritten. With the
        // counter at 7 and three routes, the copies are numbered from 7, 8 and 9 and the counter
        // is left at 10. mtxRoute covers the counter as well as the list. A failed send still uses
        // up its number and does not stop the loop.
        pstMsg->u32SeqNum = VMP_SeqForModule(pstAdpt->u32NotifySeq, pstAdpt->stMod.u32ModId);
        pstAdpt->u32NotifySeq++;
        (void)ADPT_SendMsg(&pstRoute->stPeer, pstMsg, pstAdpt);
    }
}

// Does no length check: the message must have been created with a body at least as long as what
// the caller copies in.
uint8_t *ADPT_BodyOf(BP_MSG_HEAD_S *pstMsg)
{
    return reinterpret_cast<uint8_t *>(pstMsg) + BP_MSG_HEAD_LEN;
}

// The BP_E_ values are used here as status values sent to the client, not as errors of this code.
// The switch compares the whole minor value, so an event with two bits set matches no case and
// gets the default.
uint32_t ADPT_SysStatusOf(uint32_t u32Minor)
{
    switch (u32Minor) {
    case ADPT_EV_SYS_UPGRADE_NOTICE:
        return BP_E_NOMEM;
    case ADPT_EV_SYS_CHL_ONLINE:
        return BP_E_FAILED;
    case ADPT_EV_SYS_CHL_OFFLINE:
        return BP_E_NULL;
    case ADPT_EV_SYS_STATUS_400:
        return BP_E_PARAM;
    default:
        return BP_E_NOMOD;
    }
}

void __Notify(ADPT_MODULE_S *pstAdpt, const BP_EVENT_S *pstEvent)
{
    // Goes out with the request type, while the alarm and encoding notifications use the notify
    // type. The wire format depends on this difference.
    BP_MSG_HEAD_S *pstMsg = ADPT_NewNotify(pstAdpt, ADPT_NOTIFY_SYS, BP_MSG_TYPE_REQ, sizeof(ADPT_NOTIFY_SYS_S));
    if (pstMsg == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to call __Notify .err is %d", static_cast<int>(BP_E_NOMEM));
        return;
    }
    // Zeroed first, so a resource code that is missing or only partly given in the event goes out
    // as zeros instead of stack contents.
    ADPT_NOTIFY_SYS_S stBody = {};
    stBody.stResIe = {.u16Type = VMP_IE_RES_CODE, .u16Len = sizeof(VMP_RES_CODE_S)};
    // An upgrade notice keeps a zero resource code even if it carries data. For the others the
    // copy is bounded on both sides: 4 bytes of event data fill the first 4 of the 8 bytes, and 20
    // bytes of data give just their first 8.
    if (pstEvent->u32Minor != ADPT_EV_SYS_UPGRADE_NOTICE && pstEvent->pData != nullptr)
        memcpy(&stBody.stResCode, pstEvent->pData,
               pstEvent->u32DataLen < sizeof(VMP_RES_CODE_S) ? pstEvent->u32DataLen : sizeof(VMP_RES_CODE_S));
    stBody.stStatusIe = {.u16Type = VMP_IE_DEV_STATUS, .u16Len = sizeof(VMP_DEV_STATUS_S)};
    stBody.stStatus.u32Status = ADPT_SysStatusOf(pstEvent->u32Minor);
    memcpy(ADPT_BodyOf(pstMsg), &stBody, sizeof(stBody));
    ADPT_NotifyAll(pstAdpt, pstMsg);
    // ADPT_NotifyAll leaves the message with its caller, so it is freed here after the last route
    // was served, also when there were no routes.
    BP_FreeMsgData(pstMsg);
}

void __NotifyAlarm(ADPT_MODULE_S *pstAdpt, const BP_EVENT_S *pstEvent)
{
    // This check keeps the fixed-offset copies below inside the event data. It comes before the
    // message is created, so the early return has nothing to free.
    if (pstEvent->pData == nullptr || pstEvent->u32DataLen < ADPT_ALARM_EV_LEN) {
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Alarm event of %u bytes ignored", pstEvent->u32DataLen);
        return;
    }
    BP_MSG_HEAD_S *pstMsg =
        ADPT_NewNotify(pstAdpt, ADPT_NOTIFY_ALARM, BP_MSG_TYPE_NOTIFY, sizeof(ADPT_NOTIFY_ALARM_S));
    if (pstMsg == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to call __NotifyAlarm .err is %d", static_cast<int>(BP_E_NOMEM));
        return;
    }
    const auto *pu8Data = static_cast<const uint8_t *>(pstEvent->pData);
    ADPT_NOTIFY_ALARM_S stBody = {};
    stBody.stResIe = {.u16Type = VMP_IE_RES_CODE, .u16Len = sizeof(VMP_RES_CODE_S)};
    // memcpy is used for the fields because neither the event data nor the packed body promises
    // the alignment a direct access would need.
    memcpy(&stBody.stResCode, pu8Data + ADPT_ALARM_EV_RES, sizeof(VMP_RES_CODE_S));
    stBody.stAlarmIe = {.u16Type = VMP_IE_ALARM_TYPE_TIME, .u16Len = sizeof(VMP_ALARM_TYPE_TIME_S)};
    memcpy(&stBody.stAlarm.u16AlarmType, pu8Data + ADPT_ALARM_EV_TYPE, sizeof(uint16_t));
    memcpy(&stBody.stAlarm.u32Time, pu8Data + ADPT_ALARM_EV_TIME, sizeof(uint32_t));
    /* The end of a motion or input alarm tells whether it was recorded or
     * pictured. */
    const uint16_t u16Type = stBody.stAlarm.u16AlarmType;
    // An end alarm has the type of its start plus ALARM_TYPE_END_OFFSET. Subtracting the offset
    // gives CORE_GetAlmLinkAct the plain type it is asked about. Other types keep a link flag of
    // 0.
    if (u16Type == ALARM_TYPE_END_OFFSET + ALARM_TYPE_MOTION || u16Type == ALARM_TYPE_END_OFFSET + ALARM_TYPE_ALARM_IN) {
        uint8_t u8Flags = 0;
        uint32_t u32Ret = CORE_GetAlmLinkAct(&stBody.stResCode, u16Type - ALARM_TYPE_END_OFFSET, &u8Flags);
        // Two low bits of the flags are passed on: 0x07 becomes 0x03. When the lookup fails the
        // flag stays 0 and the alarm is still sent, since losing the alarm would be worse than
        // losing the flag.
        if (u32Ret == BP_OK)
            stBody.stAlarm.u16LinkFlag = u8Flags & 0x03u;
        else
            CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call CORE_GetAlmLinkAct .err is %u", u32Ret);
    }
    memcpy(ADPT_BodyOf(pstMsg), &stBody, sizeof(stBody));
    ADPT_NotifyAll(pstAdpt, pstMsg);
    BP_FreeMsgData(pstMsg);
}

void __NotifyMedia(ADPT_MODULE_S *pstAdpt, const BP_EVENT_S *pstEvent)
{
    // The event must hold the 8-byte channel and the five stream bytes. Longer data is accepted
    // and its tail ignored.
    if (pstEvent->pData == nullptr || pstEvent->u32DataLen < ADPT_ENCODE_EV_LEN) {
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Encoding event of %u bytes ignored", pstEvent->u32DataLen);
        return;
    }
    BP_MSG_HEAD_S *pstMsg =
        ADPT_NewNotify(pstAdpt, ADPT_NOTIFY_ENCODE, BP_MSG_TYPE_NOTIFY, sizeof(ADPT_NOTIFY_ENCODE_S));
    if (pstMsg == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No Memory!");
        return;
    }
    ADPT_NOTIFY_ENCODE_S stBody = {};
    stBody.stIe = {.u16Type = VMP_IE_ENCODE_CHANGE, .u16Len = sizeof(ADPT_ENCODE_CHANGE_S)};
    // One copy runs across two fields: bytes 0 to 7 land in stResCode and 8 to 12 in au8Stream.
    // The three reserved bytes stay zero from the initialisation above.
    memcpy(&stBody.stChange, pstEvent->pData, ADPT_ENCODE_EV_LEN);
    memcpy(ADPT_BodyOf(pstMsg), &stBody, sizeof(stBody));
    ADPT_NotifyAll(pstAdpt, pstMsg);
    BP_FreeMsgData(pstMsg);
}

// Shared callback of the three registrations made in __mod_reg; pArg is the module given there.
// The major type picks the handler, and an event that fits none is dropped silently.
void ADPT_EventProc(const BP_EVENT_S *pstEvent, void *pArg)
{
    auto *pstAdpt = static_cast<ADPT_MODULE_S *>(pArg);
    if (pstEvent == nullptr || pstAdpt == nullptr)
        return;
    switch (pstEvent->u32Major) {
    case ADPT_EV_MAJOR_SYS:
        // Going offline is handled inside the gateway: the login's route is removed and no
        // notification is built. The else branch takes this bit out of the mask, so that a minor
        // with no other known bit is ignored instead of being sent with the default status.
        if (pstEvent->u32Minor == ADPT_EV_SYS_USER_OFFLINE) {
            uint32_t u32LoginID = 0;
            if (pstEvent->pData == nullptr || pstEvent->u32DataLen < sizeof(u32LoginID))
                return;
            memcpy(&u32LoginID, pstEvent->pData, sizeof(u32LoginID));
            // ADPT_DelRouteByLoginID runs with the route lock held by its caller, so that a
            // concurrent ADPT_NotifyAll does not walk a list that is changing.
            std::lock_guard<std::mutex> lk(pstAdpt->mtxRoute);
            ADPT_DelRouteByLoginID(u32LoginID, pstAdpt);
        } else if ((pstEvent->u32Minor & (ADPT_SYS_EVENT_MASK & ~ADPT_EV_SYS_USER_OFFLINE)) != 0) {
            __Notify(pstAdpt, pstEvent);
        }
        return;
    // The minor type is not examined, which matches the registration for all minor bits. What is
    // sent is decided by the alarm type inside the data.
    case ADPT_EV_MAJOR_ALARM:
        __NotifyAlarm(pstAdpt, pstEvent);
        return;
    case ADPT_EV_MAJOR_MEDIA:
        if (pstEvent->u32Minor == ADPT_EV_MEDIA_ENCODE_CHANGED)
            __NotifyMedia(pstAdpt, pstEvent);
        return;
    default:
        return;
    }
}

/* ---- Port change ---------------------------------------------------------------- */

void __Adapter_SendRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code, uint32_t hMod)
{
    // Builds, sends and frees a whole answer that carries just a status. It suits the error paths
    // of Adapter_ChangeVMPPort where no answer has been prepared; the normal path sends its own.
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "VMP_CreateRspMsg failed, err is %u.", u32Ret);
        return;
    }
    VMP_SetRspStatus(pstObj->pstRspMsg, u32Code);
    u32Ret = BP_SendRespMsg(hMod, pstObj->pstRspMsg);
    if (u32Ret != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "BP_SendRespMsg failed, err is %u.", u32Ret);
    BP_FreeMsgData(pstObj->pstRspMsg);
    // Cleared so that code using the object later, such as its destruction in ADPT_VmpMsgProc,
    // finds no pointer to the freed answer.
    pstObj->pstRspMsg = nullptr;
}

/* The handler of change-port (10012), sent synchronously by "net". The new
 * listeners are bound before the old ones go: a port that cannot be bound
 * leaves the gateway where it was, answers the failure, and announces
 * nothing. */
uint32_t Adapter_ChangeVMPPort(VMP_MSG_OBJ_S *pstBase, void *pvModule)
{
    auto *pstObj = VMP_As<VMP_CHANGE_PORT_MSG_S>(pstBase);
    if (pstObj == nullptr || pvModule == nullptr)
        return BP_E_PARAM;
    auto *pstAdpt = static_cast<ADPT_MODULE_S *>(pvModule);
    const uint32_t hMod = pstAdpt->stMod.hModHandle;
    // The port can be read from the object only after this succeeded. A request that cannot be
    // decoded is still answered, because its sender waits for the result.
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "vmp_decode_req failed, err is %u.", u32Ret);
        __Adapter_SendRsp(pstObj, u32Ret, hMod);
        return u32Ret;
    }
    u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "create vmp response message failed, err=%u", u32Ret);
        __Adapter_SendRsp(pstObj, u32Ret, hMod);
        return u32Ret;
    }
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    // The result stays in u32Ret and steers what follows: if encoding failed, both branches below
    // are skipped, the listeners are not touched, and the error becomes the status of the answer.
    u32Ret = VMP_Encode_Rsp(pstObj);
    if (u32Ret != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "call VMP_Encode_Rsp failed, err=%u", u32Ret);

    const uint16_t u16Port = pstObj->stPort.Body()->u16Port;
    uint16_t u16OldPort = 0;
    {
        // Held just for reading the current port. It is released before new sockets are opened and
        // before ADPT_SwapServers runs.
        std::lock_guard<std::mutex> lk(pstAdpt->mtxServer);
        // Without a running TCP server the old port counts as 0, so a valid new port differs from
        // it and the listeners are opened, even if u16Port still holds the same number.
        u16OldPort = pstAdpt->bTcpServer != 0 ? pstAdpt->u16Port : 0;
    }
    /* The port it already listens on needs no move: answered and announced,
     * the connections stay. */
    bool bMoved = false;
    // Port 0 is refused before the comparison. Otherwise, with no server running, it would equal
    // the old port 0 and be answered as a success without a listener.
    if (u32Ret == BP_OK && u16Port == 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid client message port %u", u16Port);
        u32Ret = BP_E_PARAM;
    } else if (u32Ret == BP_OK && u16Port != u16OldPort) {
        int32_t s32TcpFd = -1;
        int32_t s32UdpFd = -1;
        // Opens both sockets without touching the module. Changing from 6060 to 7000, the gateway
        // still listens on 6060 while 7000 is tried, and the swap below happens only if this
        // returns BP_OK.
        u32Ret = ADPT_OpenServers(u16Port, &s32TcpFd, &s32UdpFd);
        if (u32Ret == BP_OK) {
            ADPT_SwapServers(pstAdpt, s32TcpFd, s32UdpFd, u16Port);
            // Taken after the swap has returned, so the server change and the clearing of the
            // message list do not nest their locks here.
            ADPT_PENDING_LOCK lk(pstAdpt);
            ADPT_ClearMsgList(pstAdpt);
            bMoved = true;
        }
    }
    // The status is that of the whole change. The answer goes out before connections are
    // invalidated and the event is sent, so the waiting sender learns the result first.
    VMP_SetRspStatus(pstRsp, u32Ret);
    // Kept apart from u32Ret: a lost answer is logged, but it does not undo a finished move or
    // stop its announcement.
    uint32_t u32SendRet = BP_SendRespMsg(hMod, pstRsp);
    if (u32SendRet != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32SendRet, "BP_SendRespMsg failed, err is %u.", u32SendRet);
    BP_FreeMsgData(pstRsp);
    pstObj->pstRspMsg = nullptr;
    if (u32Ret != BP_OK)
        return u32Ret;
    /* Clients reconnect to the new port; the old connections are no longer
     * read. */
    if (bMoved)
        ADPT_SetAllTcpConnectInvalid(pstAdpt);
    // The event data points at this local, so it must remain in scope until BP_SendEvent has
    // returned.
    uint16_t u16EvPort = u16Port;
    BP_EVENT_S stEvent = {.u32Major = ADPT_EV_MAJOR_SYS,
                          .u32Minor = ADPT_EV_SYS_SDK_PORT_CHANGE,
                          .u32DataLen = sizeof(u16EvPort),
                          .pData = &u16EvPort};
    u32Ret = BP_SendEvent(hMod, &stEvent);
    // The caller is told that the announcement failed, yet the new port stays in use and the
    // answer already sent reported success.
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to send event, TypeMinor:%u.", ADPT_EV_SYS_SDK_PORT_CHANGE);
        return u32Ret;
    }
    return BP_OK;
}

/* ---- Messages from modules ----------------------------------------------------- */

/* A successful login answer names the login its connection now holds. */
void ADPT_NoteLogin(ADPT_TCP_CONN_S *pstConn, BP_MSG_HEAD_S *pstRsp)
{
    // Refused logins and answers to other commands leave the connection's login as it was.
    if (pstRsp->u16Command != VMP_MSG_USER_LOGIN || pstRsp->u8Type != BP_MSG_TYPE_RSP_OK)
        return;
    BP_MSG_IE_S *pstIe = nullptr;
    // The length is checked against the full structure, so reading the login number at its offset
    // stays inside the IE. A shorter IE is ignored and the login is not noted.
    if (BP_FindMsgIE(pstRsp, VMP_IE_USER_LOG, &pstIe) != BP_OK || pstIe->u16Len < sizeof(VMP_USER_LOG_INFO_S))
        return;
    uint32_t u32LoginID = 0;
    memcpy(&u32LoginID, static_cast<uint8_t *>(BP_IeBody(pstIe)) + offsetof(VMP_USER_LOG_INFO_S, u32LoginID),
           sizeof(u32LoginID));
    // Stored atomically, because this function takes no connection lock; its caller holds the
    // pending lock instead.
    pstConn->u32LoginID.store(u32LoginID);
}

/* A module's answer to a client request, back to its client under the
 * client's own number. Pending lock held. */
uint32_t ADPT_TakeAnswer(ADPT_MODULE_S *pstAdpt, BP_MSG_HEAD_S *pstMsg)
{
    ADPT_MSG_CB_S *pstRec = nullptr;
    // The answer carries the number the gateway gave the request, not the client's. A record that
    // is not marked as sent is treated like a missing one, since no module can have answered it
    // yet.
    uint32_t u32Ret = ADPT_FindMsgCBByMsgHead(pstMsg->u32SeqNum, pstAdpt, &pstRec);
    if (u32Ret != BP_OK || pstRec->bSent == 0) {
        /* It timed out or its client went away. */
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to call ADPT_FindMsgCBByMsgHead .err is %d",
                 static_cast<int>(BP_E_PARAM));
        return BP_E_PARAM;
    }
    // A record may have no TCP connection, and then there is no login to note. This comes before
    // the send, so the login is already in place when the client reacts to the answer with its
    // next request.
    if (pstRec->pstConn != nullptr)
        ADPT_NoteLogin(pstRec->pstConn, pstMsg);
    // Turns the number back: if the client used 5 and the gateway forwarded the request under its
    // own number, the client sees 5 again and can match the answer.
    pstMsg->u32SeqNum = pstRec->u32ClientSeq;
    u32Ret = ADPT_SendMsg(&pstRec->stPeer, pstMsg, pstAdpt);
    // Must follow the send, which still reads the peer address inside the record. The record goes
    // even if the send failed, so a request gets one delivery attempt.
    ADPT_DelMsgCB(pstRec, pstAdpt);
    return u32Ret;
}

uint32_t ADPT_VmpMsgProc(BP_MSG_HEAD_S *pstMsg, void *pArg)
{
    auto *pstAdpt = static_cast<ADPT_MODULE_S *>(pArg);
    if (pstMsg == nullptr || pstAdpt == nullptr)
        return BP_E_NULL;
    /* Before any lock: the answer is written once they are released. */
    ADPT_OUT_SCOPE stOut(pstAdpt, true);
    // Three kinds of message arrive here: notifications for one login, the port change addressed
    // to the gateway itself, and, by default, answers to forwarded client requests.
    switch (pstMsg->u16Command) {
    case ADPT_NOTIFY_MODULE_A:
    case ADPT_NOTIFY_VOD_EXCEPTION: {
        // Held until the send has returned, because the peer address passed to it lies inside the
        // route record and an offline event could otherwise free the route meanwhile.
        std::lock_guard<std::mutex> lk(pstAdpt->mtxRoute);
        ADPT_ROUTE_S *pstRoute = nullptr;
        uint32_t u32Ret = ADPT_FindRouteByLoginID(pstMsg->u32LoginID, pstAdpt, &pstRoute);
        if (u32Ret != BP_OK) {
            CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call ADPT_FindRouteByLoginID .err is %d",
                     static_cast<int>(u32Ret));
            return u32Ret;
        }
        return ADPT_SendMsg(&pstRoute->stPeer, pstMsg, pstAdpt);
    }
    case VMP_MSG_CHANGE_PORT: {
        // The object made here carries Adapter_ChangeVMPPort as its handler, which VMP_Proc_Msg
        // runs. No lock may be held around it, as the handler takes the server and pending locks
        // itself.
        VMP_MSG_OBJ_S *pstObj = Module_Recv(&pstAdpt->stMod, pstMsg);
        if (pstObj == nullptr) {
            CORE_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to call Module_Recv, and return is NULL.");
            return BP_E_NULL;
        }
        uint32_t u32Ret = VMP_Proc_Msg(pstObj, pstAdpt);
        // The object is destroyed whatever the handler returned; its result has been saved first.
        VMP_DestroyMsg(pstObj);
        return u32Ret;
    }
    default:
        break;
    }
    // The lookup, the send and the removal of the record run under one lock, so the same record
    // cannot be answered twice or expire in between.
    ADPT_PENDING_LOCK lk(pstAdpt);
    return ADPT_TakeAnswer(pstAdpt, pstMsg);
}

/* Requests under way in the whole gateway up to which a module's thread
 * writes its answer itself. */
constexpr uint32_t ADPT_DIRECT_MAX_PENDING = 4;

/* A module's answer on the module's own thread, saving the wake-up of the
 * gateway context (the platform offers it only while nothing waits for
 * that context, so no earlier answer is overtaken). Only with the pending
 * lock free at once: the gateway holds it while it calls into other
 * modules (login checks), and the answering thread may hold locks
 * of its own; else the answer goes the usual way. The gateway never
 * answers its own requests, so this thread holds none of its locks. */
bool ADPT_DirectAnswer(BP_MSG_HEAD_S *pstMsg, void *pArg)
{
    auto *pstAdpt = static_cast<ADPT_MODULE_S *>(pArg);
    // These commands are not answers to pending requests. They need the route lookup or the port
    // handler of ADPT_VmpMsgProc, so they are handed back untouched.
    if (pstMsg->u16Command == ADPT_NOTIFY_MODULE_A || pstMsg->u16Command == ADPT_NOTIFY_VOD_EXCEPTION ||
        pstMsg->u16Command == VMP_MSG_CHANGE_PORT)
        return false;
    /* With more requests under way the gateway context takes the answers
     * in bursts, one write per connection, and the module's thread goes
     * on with the next request: only a lone answer is worth the hand-off
     * saved. */
    if (pstAdpt->u32PendAll.load() > ADPT_DIRECT_MAX_PENDING)
        return false;
    /* Before the lock: the answer is written once it is released. */
    ADPT_OUT_SCOPE stOut(pstAdpt);
    std::unique_lock<std::mutex> lk(pstAdpt->mtxPending, std::try_to_lock);
    // Nothing has been changed in the message up to here, so returning false lets the usual way
    // process it from the start.
    if (!lk.owns_lock())
        return false;
    (void)ADPT_TakeAnswer(pstAdpt, pstMsg);
    // Reported as taken even if ADPT_TakeAnswer failed. Its record is gone by then or was not
    // found, so a second pass through the gateway context could not deliver it.
    return true;
}

/* ---- Maintenance ------------------------------------------------------------------ */

void ADPT_MtShowConn(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    // Null before __mod_init has finished and after ADPT_Destroy has withdrawn the object; the
    // command then prints nothing.
    ADPT_MODULE_S *pstAdpt = g_pstAdpt.load();
    if (pstAdpt == nullptr)
        return;
    std::lock_guard<std::mutex> lk(pstAdpt->mtxConn);
    BP_MtPrint(hMod, "\r\n %-8s%-8s%-8s%-42s%-42s", "Fd", "Invalid", "Nic", "Local", "Peer");
    // The lists are rings whose head is a marker without data. An empty list has its head pointing
    // at itself, so the loop ends at once.
    for (ADPT_TCP_CONN_S *pstConn = pstAdpt->stConnHead.pstNext; pstConn != &pstAdpt->stConnHead;
         pstConn = pstConn->pstNext) {
        char szLocal[64] = {};
        char szPeer[64] = {};
        (void)BP_inet_ntop(&pstConn->stLocalAddr, szLocal, sizeof(szLocal));
        (void)BP_inet_ntop(&pstConn->stClient.stAddr, szPeer, sizeof(szPeer));
        BP_MtPrint(hMod, "\r\n %-8d%-8u%-8s%-42s%s:%u", pstConn->s32Fd, pstConn->bInvalid, pstConn->szNicName, szLocal,
                   szPeer, pstConn->stClient.u16Port);
    }
    BP_MtPrint(hMod, "\r\n Total: %u", pstAdpt->u32ConnNum);
}

void ADPT_MtShowRoute(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    ADPT_MODULE_S *pstAdpt = g_pstAdpt.load();
    if (pstAdpt == nullptr)
        return;
    std::lock_guard<std::mutex> lk(pstAdpt->mtxRoute);
    BP_MtPrint(hMod, "\r\n %-12s%-8s%-42s", "LoginID", "Fd", "UdpPeer");
    for (ADPT_ROUTE_S *pstRoute = pstAdpt->stRouteHead.pstNext; pstRoute != &pstAdpt->stRouteHead;
         pstRoute = pstRoute->pstNext) {
        char szPeer[64] = "-";
        // A negative descriptor marks a peer reached by UDP, whose address is kept in the route.
        // For a TCP route the column keeps its dash and the descriptor identifies the connection.
        if (pstRoute->stPeer.s32Fd < 0)
            (void)BP_inet_ntop(&pstRoute->stPeer.stAddr, szPeer, sizeof(szPeer));
        BP_MtPrint(hMod, "\r\n %-12u%-8d%s:%u", pstRoute->u32LoginID, pstRoute->stPeer.s32Fd, szPeer,
                   static_cast<unsigned>(ntohs(pstRoute->stPeer.u16Port)));
    }
    // Read under the route lock, which also guards the counter in ADPT_NotifyAll, so the routes
    // and the number belong together.
    BP_MtPrint(hMod, "\r\n Total: %u, notification counter %u", pstAdpt->u32RouteNum, pstAdpt->u32NotifySeq);
}

void ADPT_MtShowMsg(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    ADPT_MODULE_S *pstAdpt = g_pstAdpt.load();
    if (pstAdpt == nullptr)
        return;
    ADPT_PENDING_LOCK lk(pstAdpt);
    BP_MtPrint(hMod, "\r\n %-8s%-8s%-12s%-12s%-10s%-10s%-6s%-6s", "Cmd", "Fd", "ClientSeq", "InnerSeq", "Recv",
               "Body", "Done", "Sent");
    for (ADPT_MSG_CB_S *pstRec = pstAdpt->stPendingHead.pstNext; pstRec != &pstAdpt->stPendingHead;
         pstRec = pstRec->pstNext) {
        // Prints the client's number in decimal and the gateway's own in hexadecimal. These are
        // the two numbers that ADPT_TakeAnswer translates between.
        BP_MtPrint(hMod, "\r\n %-8u%-8d%-12u0x%-10x%-10u%-10u%-6u%-6u", pstRec->pstMsg->u16Command,
                   pstRec->stPeer.s32Fd, pstRec->u32ClientSeq, pstRec->u32InnerSeq, pstRec->u32RecvLen,
                   pstRec->u32BodyLen, pstRec->bComplete, pstRec->bSent);
    }
    BP_MtPrint(hMod, "\r\n Total: %u, queued %u", pstAdpt->u32PendingNum, pstAdpt->u32QueueNum);
}

const BP_MT_DESC_S gstMtConn = {BP_MT_KIND_CMD, 0, "conn", "To Show the client connections", 0, 0};
const BP_MT_DESC_S gstMtRoute = {BP_MT_KIND_CMD, 0, "route", "To Show the notification routes", 0, 0};
const BP_MT_DESC_S gstMtMsg = {BP_MT_KIND_CMD, 0, "msg", "To Show the pending requests", 0, 0};

/* ---- Life cycle ------------------------------------------------------------------- */

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    // The port change is the one command the gateway decodes into an object. For others null is
    // returned, and ADPT_VmpMsgProc handles their raw messages without coming here.
    if (pstMsg == nullptr || pstMsg->u16Command != VMP_MSG_CHANGE_PORT)
        return nullptr;
    return VMP_CreateChangePortMsg(pstMod->u32ModId, pstMsg, Adapter_ChangeVMPPort);
}

// Registers in a fixed order and stops at the first failure that matters. Earlier registrations
// are not undone here; ADPT_Destroy removes the module from the platform as a whole.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    ADPT_MODULE_S *pstAdpt = ADPT_Of(pstMod);
    /* The gateway answers clients itself: its own handler, not the codec
     * factory's. */
    uint32_t u32Ret = Module_RegProc(pstMod, ADPT_VmpMsgProc, pstAdpt);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Gets the same module pointer as the normal handler, so both ways of answering work on the
    // same pending list.
    u32Ret = BP_RegDirectRespProc(pstMod->hModHandle, ADPT_DirectAnswer, pstAdpt);
    if (u32Ret != BP_OK)
        return u32Ret;
    // One record is reused for three registrations. The callback and its argument stay as set
    // here, and just the major type and the mask are replaced before the next call.
    BP_EVENT_REG_S stReg = {.u32Major = ADPT_EV_MAJOR_SYS,
                            .u32MinorMask = ADPT_SYS_EVENT_MASK,
                            .pfnProc = ADPT_EventProc,
                            .pArg = pstAdpt};
    u32Ret = BP_RegEvent(pstMod->hModHandle, &stReg);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "BP_RegEvent EVENT_TYPE_MAJOR_SYS Failed[%u]", u32Ret);
        return u32Ret;
    }
    stReg.u32Major = ADPT_EV_MAJOR_ALARM;
    // Asks for alarms with all 32 minor bits, as ADPT_EventProc sorts them by the type in their
    // data.
    stReg.u32MinorMask = 0xFFFFFFFFu;
    u32Ret = BP_RegEvent(pstMod->hModHandle, &stReg);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "BP_RegEvent EVENT_TYPE_MAJOR_ALARM Failed[%lu]", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    stReg.u32Major = ADPT_EV_MAJOR_MEDIA;
    stReg.u32MinorMask = ADPT_EV_MEDIA_ENCODE_CHANGED;
    u32Ret = BP_RegEvent(pstMod->hModHandle, &stReg);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "BP_RegEvent EV_MEDIA_VIDEO_ENCODE_CHANGED Failed[%u]", u32Ret);
        return u32Ret;
    }
    (void)BP_MT_RegMtCmd(pstMod->hModHandle, ADPT_MtShowConn, 1, &gstMtConn, nullptr);
    (void)BP_MT_RegMtCmd(pstMod->hModHandle, ADPT_MtShowRoute, 1, &gstMtRoute, nullptr);
    (void)BP_MT_RegMtCmd(pstMod->hModHandle, ADPT_MtShowMsg, 1, &gstMtMsg, nullptr);
    // Lets connections accepted by the HTTP side be handed over to the gateway. Unlike the
    // maintenance commands above, whose results are ignored, a failure here fails the
    // registration.
    u32Ret = BP_SOCK_RegTranserProc(pstMod->hModHandle, BP_SOCK_KIND_CLIENT_MSG, ADPT_RecvSockFromHttp, pstAdpt);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg socket transfer event");
        return u32Ret;
    }
    return BP_OK;
}

// Used twice: as the default of the configuration record in the table below and as the fallback in
// ADPT_LoadBudget. Both therefore agree on the same limits.
const CFG_ADPT_BUDGET_S gstBudgetDefault = {.u32MaxPending = ADPT_DEF_MAX_PENDING,
                                            .u32MaxPendMiB = ADPT_DEF_MAX_PEND_MIB,
                                            .u32OutQueueKiB = ADPT_DEF_OUT_QUEUE_KIB,
                                            .au8Reserved = {}};
// Of these ports the gateway itself listens on u16SdkPort, for UDP and TCP alike; see __mod_start.
// The others are kept in the same record.
const CFG_PORT_S gstPortDefault = {
    .u16HttpPort = 80,
    .u16RtspPort = 554,
    .u16MediaPort = 7070,
    .u16SdkPort = 6060,
    .u16HttpsPort = 443,
    .u16OnvifPort = 82,
    .au8Reserved = {},
};
const CFG_HTTPS_S gstHttpsDefault = {.u32Enable = 1, .au8Reserved = {}};
/* The service ports and the HTTPS switch are the core's start-up records;
 * they survive a simple recovery, so the recorder stays reachable where its
 * clients knew it. */
const CFG_DESC_S gastCfgDescs[] = {
    {.u32CfgId = CFG_PORT_CMD, .u32Size = sizeof(CFG_PORT_S), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = &gstPortDefault, .pszName = "port", .pstCodec = nullptr, .u32Flags = CFG_DESC_F_KEEP_ON_RESUME},
    {.u32CfgId = CFG_HTTPS_CMD, .u32Size = sizeof(CFG_HTTPS_S), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = &gstHttpsDefault, .pszName = "https", .pstCodec = nullptr, .u32Flags = CFG_DESC_F_KEEP_ON_RESUME},
    {.u32CfgId = CFG_ADPT_BUDGET_CMD, .u32Size = sizeof(CFG_ADPT_BUDGET_S), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = &gstBudgetDefault, .pszName = "adpt_budget", .pstCodec = nullptr, .u32Flags = 0},
};

/* The budget record; its defaults where it cannot be read (a store without
 * the record) or a field is 0. */
void ADPT_LoadBudget(ADPT_MODULE_S *pstAdpt)
{
    CFG_ADPT_BUDGET_S stBudget = gstBudgetDefault;
    uint32_t u32Ret = Cfg_Get(CFG_ADPT_BUDGET_CMD, &stBudget);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_NOTICE, u32Ret, "Get adpt_budget Cfg failed(ErrCode = %u), defaults kept", u32Ret);
        // Set again because a failed read may have written part of the record before it gave up.
        stBudget = gstBudgetDefault;
    }
    // A field of 0 means the default, not a limit of zero, which would refuse all requests. The
    // fields are judged one by one, so a record may set one limit and leave the others.
    pstAdpt->u32MaxPending = stBudget.u32MaxPending != 0 ? stBudget.u32MaxPending : ADPT_DEF_MAX_PENDING;
    // Widened to 64 bits before the shift: 4096 MiB is 4294967296 bytes, which would become 0 in
    // 32 bits.
    pstAdpt->u64MaxPendBytes =
        static_cast<uint64_t>(stBudget.u32MaxPendMiB != 0 ? stBudget.u32MaxPendMiB : ADPT_DEF_MAX_PEND_MIB) << 20;
    // KiB to bytes: 256 gives 262144.
    pstAdpt->u32OutQueueMax = (stBudget.u32OutQueueKiB != 0 ? stBudget.u32OutQueueKiB : ADPT_DEF_OUT_QUEUE_KIB) << 10;
}

uint32_t __mod_start(CORE_MOD_S *pstMod)
{
    ADPT_MODULE_S *pstAdpt = ADPT_Of(pstMod);
    CFG_PORT_S stPort = {};
    uint32_t u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort);
    // Without the port record there is nothing to listen on, so the start fails here, while a
    // missing budget record is tolerated below.
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Get Port Cfg failed(ErrCode = %lu)", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    // The limits are loaded before the threads start, so no request is measured against the values
    // set in __mod_init.
    ADPT_LoadBudget(pstAdpt);
    // Processing starts before receiving, and both before the sockets open, so an early request
    // finds its consumer ready. A later failure returns without stopping threads already running;
    // ADPT_Destroy ends them.
    u32Ret = ADPT_StartProcMsg(pstAdpt);
    if (u32Ret != BP_OK)
        return u32Ret;
    u32Ret = ADPT_StartRecvMsg(pstAdpt);
    if (u32Ret != BP_OK)
        return u32Ret;
    u32Ret = ADPT_CreateUdpServer(stPort.u16SdkPort, pstAdpt);
    if (u32Ret != BP_OK)
        return u32Ret;
    u32Ret = ADPT_CreateTcpServer(stPort.u16SdkPort, pstAdpt);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The platform is told that the module runs once both listeners exist, which makes this the
    // last step.
    return BP_ModStart(pstMod->hModHandle);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    /* The object was allocated and zeroed by the create pattern; its C++
     * members are constructed here, keeping the operations already set. */
    const CORE_MOD_S stBase = *pstMod;
    // Constructs in place over the zeroed memory, which gives the mutexes, containers and atomics
    // a proper start. It also overwrites the base part, hence the copy saved before and restored
    // on the next line.
    auto *pstAdpt = new (static_cast<void *>(pstMod)) ADPT_MODULE_S();
    pstAdpt->stMod = stBase;
    // The descriptors start at -1 because 0 is a valid descriptor. ADPT_Destroy relies on this for
    // the epoll descriptor, which may not have been created.
    pstAdpt->as32Pipe[0] = -1;
    pstAdpt->as32Pipe[1] = -1;
    pstAdpt->s32WakeFd = -1;
    pstAdpt->s32EpollFd = -1;
    pstAdpt->s32TcpFd = -1;
    pstAdpt->s32UdpFd = -1;
    // Working limits for the time until ADPT_LoadBudget replaces them at the start.
    pstAdpt->u32MaxPending = ADPT_DEF_MAX_PENDING;
    pstAdpt->u64MaxPendBytes = static_cast<uint64_t>(ADPT_DEF_MAX_PEND_MIB) << 20;
    pstAdpt->u32OutQueueMax = ADPT_DEF_OUT_QUEUE_KIB << 10;
    // Links the heads to themselves. This must come before the first walk or insertion, since a
    // zeroed head would send the loops to a null pointer.
    ADPT_ListInit(&pstAdpt->stPendingHead);
    ADPT_ListInit(&pstAdpt->stQueueHead);
    ADPT_ListInit(&pstAdpt->stConnHead);
    ADPT_ListInit(&pstAdpt->stRouteHead);
    if (pipe2(pstAdpt->as32Pipe, O_CLOEXEC) != 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to create pipe:%s", strerror(errno));
        // Placement new needs its destructor called by hand. The memory itself is not released
        // here, as it was allocated by the code that called this function.
        pstAdpt->~ADPT_MODULE_S();
        return BP_E_FAILED;
    }
    pstAdpt->s32WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (pstAdpt->s32WakeFd < 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to create eventfd:%s", strerror(errno));
        // The pipe was created a step earlier and must be closed here, because the destructor does
        // not get to see a finished module and ADPT_Destroy is not called from this path.
        close(pstAdpt->as32Pipe[0]);
        close(pstAdpt->as32Pipe[1]);
        pstAdpt->~ADPT_MODULE_S();
        return BP_E_FAILED;
    }
    Module_SetInfo(pstMod, pszName, ADPT_MOD_MASK);
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnStart = __mod_start;
    // Published last, after the steps that can fail, so the maintenance commands and ADPT_GetStats
    // do not find a half-built module or one already destructed.
    g_pstAdpt.store(pstAdpt);
    return BP_OK;
}

void ADPT_WaitThreads(ADPT_MODULE_S *pstAdpt)
{
    // Set before the wake-ups, so that a thread woken by them finds the flag and ends instead of
    // going back to wait.
    pstAdpt->bStop.store(1);
    {
        // A thread that tests the flag under this lock has either begun to wait, and gets the
        // notification, or will still see the flag. Without the lock the notification could fall
        // between its test and its wait and be lost.
        std::lock_guard<std::mutex> lk(pstAdpt->mtxQueue);
        pstAdpt->cvQueue.notify_all();
    }
    ADPT_WakeRecv(pstAdpt);
    std::unique_lock<std::mutex> lk(pstAdpt->mtxThr);
    // Returns when the last thread has signed off. There is no time limit, so a caller must not
    // hold a lock that one of these threads needs in order to finish.
    pstAdpt->cvThr.wait(lk, [&] { return pstAdpt->u32Threads == 0; });
}

} // namespace adapter_module
} // namespace

const CFG_DESC_S *ADPT_CfgDescs(uint32_t *pu32Num)
{
    // The count is optional; a caller passing null gets just the table, which is static and must
    // not be freed.
    if (pu32Num != nullptr)
        *pu32Num = sizeof(adapter_module::gastCfgDescs) / sizeof(adapter_module::gastCfgDescs[0]);
    return adapter_module::gastCfgDescs;
}

CORE_MOD_S *Module_Adapter_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(ADPT_MODULE_S), adapter_module::__mod_init, adapter_module::__mod_recv);
}

// The order matters: hide the module from readers, detach it from the platform, wait for its
// threads, then close and free. From the wait onwards nothing else works on the module, which is
// why the lists are emptied without locks.
void ADPT_Destroy(CORE_MOD_S *pstMod)
{
    if (pstMod == nullptr)
        return;
    ADPT_MODULE_S *pstAdpt = ADPT_Of(pstMod);
    ADPT_MODULE_S *pstExpected = pstAdpt;
    // Clears the global pointer only if it still names this object, so destroying one module does
    // not hide another that has been published since.
    adapter_module::g_pstAdpt.compare_exchange_strong(pstExpected, nullptr);
    /* No answer, event or timer runs once the platform forgets the module. */
    if (pstMod->hModHandle != 0)
        (void)BP_ModDeInit(pstMod->hModHandle);
    adapter_module::ADPT_WaitThreads(pstAdpt);

    // Descriptors parked in this list are closed after the threads have ended. Closing one earlier
    // would let the system reuse its number while a thread might still be using it.
    for (int s32Fd : pstAdpt->vecRetiredFds)
        close(s32Fd);
    // The server flags tell whether the descriptors are open; a module whose start failed may have
    // neither or just one.
    if (pstAdpt->bTcpServer != 0)
        close(pstAdpt->s32TcpFd);
    if (pstAdpt->bUdpServer != 0)
        close(pstAdpt->s32UdpFd);
    close(pstAdpt->as32Pipe[0]);
    close(pstAdpt->as32Pipe[1]);
    close(pstAdpt->s32WakeFd);
    if (pstAdpt->s32EpollFd >= 0)
        close(pstAdpt->s32EpollFd);
    ADPT_CloseAllConn(pstAdpt);
    // Takes the first node until the ring is empty. This runs before the pending list is freed,
    // because queued messages are released here, through their nodes.
    while (pstAdpt->stQueueHead.pstNext != &pstAdpt->stQueueHead) {
        ADPT_MSG_NODE_S *pstNode = pstAdpt->stQueueHead.pstNext;
        BP_FreeMsgData(pstNode->pstMsg);
        ADPT_ListDel(pstNode);
        BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
    }
    while (pstAdpt->stPendingHead.pstNext != &pstAdpt->stPendingHead) {
        ADPT_MSG_CB_S *pstRec = pstAdpt->stPendingHead.pstNext;
        // A record still marked as queued shares its message with a queue node, and the loop above
        // has freed that message. Freeing it here too would be a double free.
        if (pstRec->bInQueue == 0)
            BP_FreeMsgData(pstRec->pstMsg);
        ADPT_ListDel(pstRec);
        BP_MEM_FreeEx(&pstRec, __FILE__, __LINE__);
    }
    while (pstAdpt->stRouteHead.pstNext != &pstAdpt->stRouteHead) {
        ADPT_ROUTE_S *pstRoute = pstAdpt->stRouteHead.pstNext;
        ADPT_ListDel(pstRoute);
        BP_MEM_FreeEx(&pstRoute, __FILE__, __LINE__);
    }
    // Counterpart of the placement new in __mod_init: the C++ members are destroyed first, then
    // the raw memory is given back through the base pointer.
    pstAdpt->~ADPT_MODULE_S();
    void *pvMod = pstMod;
    BP_MEM_FreeEx(&pvMod, __FILE__, __LINE__);
}

// Takes the locks one after another, not nested, so it cannot clash with another lock order. The
// price is that the figures come from slightly different moments and need not add up exactly.
uint32_t ADPT_GetStats(ADPT_STATS_S *pstStats)
{
    ADPT_MODULE_S *pstAdpt = adapter_module::g_pstAdpt.load();
    if (pstStats == nullptr)
        return BP_E_NULL;
    if (pstAdpt == nullptr)
        return BP_E_NOMOD;
    *pstStats = ADPT_STATS_S{};
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxPending);
        pstStats->u32Pending = pstAdpt->u32PendingNum;
        pstStats->u64PendBytes = pstAdpt->u64PendBytes.load();
    }
    {
        // Guards the map of connections and their unsent bytes, which are summed here over all
        // connections.
        std::lock_guard<std::mutex> lk(pstAdpt->mtxOut);
        for (const auto &stKv : pstAdpt->mapConnByFd)
            pstStats->u32OutBytes += stKv.second->u32OutBytes;
    }
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxRoute);
        pstStats->u32Routes = pstAdpt->u32RouteNum;
    }
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxConn);
        pstStats->u32TcpConn = pstAdpt->u32ConnNum;
        for (ADPT_TCP_CONN_S *pstConn = pstAdpt->stConnHead.pstNext; pstConn != &pstAdpt->stConnHead;
             pstConn = pstConn->pstNext)
            pstStats->u32InvalidConn += pstConn->bInvalid != 0 ? 1 : 0;
    }
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxQueue);
        pstStats->u32Queued = pstAdpt->u32QueueNum;
    }
    std::lock_guard<std::mutex> lk(pstAdpt->mtxServer);
    // Reports port 0 while no TCP server runs, the same reading that Adapter_ChangeVMPPort uses
    // for its old port.
    pstStats->u16Port = pstAdpt->bTcpServer != 0 ? pstAdpt->u16Port : 0;
    pstStats->bTcpServer = pstAdpt->bTcpServer;
    pstStats->bUdpServer = pstAdpt->bUdpServer;
    return BP_OK;
}
