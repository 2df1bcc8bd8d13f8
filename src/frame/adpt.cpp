/*
 * The gateway's request queue, pending requests, notification routes,
 * sending, routing table and processing thread.
 */
#include <endian.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "src/frame/adpt_internal.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_net.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

/* ---- Routing table ------------------------------------------------------ */

enum ADPT_MOD_E : uint8_t {
    ADPT_MOD_NONE = 0,
    ADPT_MOD_USER,
    ADPT_MOD_CONF,
    ADPT_MOD_MT,
    ADPT_MOD_MEDIA,
    ADPT_MOD_VOD,
    ADPT_MOD_STOR,
    ADPT_MOD_PTZ,
    ADPT_MOD_SERIAL,
    ADPT_MOD_RM,
    ADPT_MOD_SGS_CTRL,
    ADPT_MOD_NET,
    ADPT_MOD_SNAP,
    ADPT_MOD_PLAN,
    ADPT_MOD_GA,
    ADPT_MOD_HA,
    ADPT_MOD_ANR,
    ADPT_MOD_SPNP,
    ADPT_MOD_OAG_CTRL,
    ADPT_MOD_SMART,
    ADPT_MOD_DECARD,
    ADPT_MOD_TRANSACTION,
    ADPT_MOD_NUM,
};

constexpr const char *gapszModName[ADPT_MOD_NUM] = {
    nullptr, "user", "conf", "mt",    "media", "vod", "stor",  "ptz",    "serial", "rm",     "sgs_ctrl",
    "net",   "snap", "plan", "ga",    "HA",    "anr", "spnp",  "oag_ctrl", "smart", "decard", "transaction",
};

struct ADPT_CMD_RANGE_S {
    uint16_t u16First;
    uint16_t u16Last;
    ADPT_MOD_E enMod;
};

/* Client commands by serving module; 3 and 4 are the gateway's own, every
 * command not listed (5 and 7 among them) is refused with 102. */
constexpr ADPT_CMD_RANGE_S gastCmdRange[] = {
    {0, 2, ADPT_MOD_USER}, {8, 9, ADPT_MOD_USER}, {604, 605, ADPT_MOD_USER}, {900, 904, ADPT_MOD_USER},

    {6, 6, ADPT_MOD_CONF}, {107, 108, ADPT_MOD_CONF}, {500, 503, ADPT_MOD_CONF}, {600, 603, ADPT_MOD_CONF},
    {608, 609, ADPT_MOD_CONF}, {635, 636, ADPT_MOD_CONF}, {642, 645, ADPT_MOD_CONF}, {649, 652, ADPT_MOD_CONF},
    {668, 670, ADPT_MOD_CONF}, {685, 686, ADPT_MOD_CONF}, {700, 723, ADPT_MOD_CONF}, {725, 728, ADPT_MOD_CONF},
    {735, 738, ADPT_MOD_CONF}, {751, 752, ADPT_MOD_CONF}, {755, 755, ADPT_MOD_CONF}, {756, 758, ADPT_MOD_CONF},
    {763, 763, ADPT_MOD_CONF}, {764, 765, ADPT_MOD_CONF},
    {1000, 1005, ADPT_MOD_CONF}, {1225, 1226, ADPT_MOD_CONF}, {1300, 1301, ADPT_MOD_CONF},
    {1601, 1602, ADPT_MOD_CONF}, {1710, 1711, ADPT_MOD_CONF},

    {10, 10, ADPT_MOD_MT}, {653, 653, ADPT_MOD_MT}, {667, 667, ADPT_MOD_MT}, {753, 753, ADPT_MOD_MT},
    {1500, 1517, ADPT_MOD_MT}, {1714, 1714, ADPT_MOD_MT}, {1814, 1815, ADPT_MOD_MT},

    {100, 105, ADPT_MOD_MEDIA}, {110, 113, ADPT_MOD_MEDIA}, {505, 505, ADPT_MOD_MEDIA}, {748, 748, ADPT_MOD_MEDIA},
    {750, 750, ADPT_MOD_MEDIA}, {1715, 1715, ADPT_MOD_MEDIA},

    {200, 222, ADPT_MOD_VOD}, {226, 226, ADPT_MOD_VOD}, {228, 231, ADPT_MOD_VOD},

    {302, 302, ADPT_MOD_STOR}, {621, 622, ADPT_MOD_STOR}, {625, 634, ADPT_MOD_STOR}, {743, 745, ADPT_MOD_STOR},
    {1400, 1415, ADPT_MOD_STOR},

    {400, 414, ADPT_MOD_PTZ},

    {504, 504, ADPT_MOD_SERIAL}, {1100, 1101, ADPT_MOD_SERIAL},

    {506, 506, ADPT_MOD_RM}, {648, 648, ADPT_MOD_RM}, {1221, 1221, ADPT_MOD_RM}, {1700, 1704, ADPT_MOD_RM},
    {1708, 1709, ADPT_MOD_RM}, {1713, 1713, ADPT_MOD_RM},

    {610, 611, ADPT_MOD_SGS_CTRL}, {623, 624, ADPT_MOD_SGS_CTRL},

    {612, 614, ADPT_MOD_NET}, {647, 647, ADPT_MOD_NET}, {671, 672, ADPT_MOD_NET}, {1202, 1220, ADPT_MOD_NET},
    {1222, 1224, ADPT_MOD_NET}, {1227, 1227, ADPT_MOD_NET}, {1229, 1232, ADPT_MOD_NET}, {1234, 1238, ADPT_MOD_NET},
    {1240, 1241, ADPT_MOD_NET}, {1294, 1294, ADPT_MOD_NET},

    {615, 615, ADPT_MOD_SNAP}, {741, 742, ADPT_MOD_SNAP}, {754, 754, ADPT_MOD_SNAP}, {1800, 1813, ADPT_MOD_SNAP},
    {1817, 1817, ADPT_MOD_SNAP},

    {616, 620, ADPT_MOD_PLAN},

    {639, 641, ADPT_MOD_GA},

    {654, 658, ADPT_MOD_HA}, {664, 664, ADPT_MOD_HA}, {666, 666, ADPT_MOD_HA},

    {665, 665, ADPT_MOD_ANR},

    {729, 731, ADPT_MOD_SPNP}, {1239, 1239, ADPT_MOD_SPNP},

    {746, 746, ADPT_MOD_OAG_CTRL}, {1705, 1707, ADPT_MOD_OAG_CTRL},

    {1302, 1303, ADPT_MOD_SMART}, {1900, 1909, ADPT_MOD_SMART}, {1923, 1923, ADPT_MOD_SMART},

    {646, 646, ADPT_MOD_DECARD},

    {673, 681, ADPT_MOD_TRANSACTION}, {683, 684, ADPT_MOD_TRANSACTION},
};

constexpr std::array<uint8_t, 65536> ADPT_BuildCmdIndex()
{
    std::array<uint8_t, 65536> au8Index{};
    for (const auto &stRange : gastCmdRange)
        for (uint32_t u32Cmd = stRange.u16First; u32Cmd <= stRange.u16Last; u32Cmd++)
            au8Index[u32Cmd] = stRange.enMod;
    return au8Index;
}

/* No command is listed twice. */
constexpr bool ADPT_CmdRangesDisjoint()
{
    uint32_t u32Listed = 0;
    for (const auto &stRange : gastCmdRange)
        u32Listed += static_cast<uint32_t>(stRange.u16Last - stRange.u16First + 1);
    uint32_t u32Mapped = 0;
    for (uint8_t u8Mod : ADPT_BuildCmdIndex())
        u32Mapped += u8Mod != ADPT_MOD_NONE ? 1 : 0;
    return u32Listed == u32Mapped;
}
static_assert(ADPT_CmdRangesDisjoint(), "a command is routed to two modules");

constexpr std::array<uint8_t, 65536> gau8CmdIndex = ADPT_BuildCmdIndex();
static_assert(gau8CmdIndex[3] == ADPT_MOD_NONE && gau8CmdIndex[4] == ADPT_MOD_NONE);
static_assert(gau8CmdIndex[5] == ADPT_MOD_NONE && gau8CmdIndex[7] == ADPT_MOD_NONE);
static_assert(gau8CmdIndex[602] == ADPT_MOD_CONF && gau8CmdIndex[1923] == ADPT_MOD_SMART);
static_assert(gau8CmdIndex[748] == ADPT_MOD_MEDIA && gau8CmdIndex[750] == ADPT_MOD_MEDIA &&
              gau8CmdIndex[755] == ADPT_MOD_CONF && gau8CmdIndex[1222] == ADPT_MOD_NET);

/* ---- Hooks ----------------------------------------------------------------- */

std::atomic<ADPT_LOGIN_CHECK_PF> g_pfnLoginCheck{nullptr};
std::atomic<ADPT_NIC_LOOKUP_PF> g_pfnNicLookup{nullptr};

VMP_SEQ_COUNTER_S g_stInnerSeq;

/* ---- Client identity on requests ------------------------------------------ */

constexpr uint16_t ADPT_CMD_USER_LOGIN = 0;

/* Requests that claim the process's own login id, or carry the gateway's
 * own IE, are refused; the address of every IE 2 (and the client address
 * of a login) is what the socket saw, unless the peer is a local program
 * that acts for its own client. */
uint32_t ADPT_StampClient(ADPT_MSG_CB_S *pstRec)
{
    BP_MSG_HEAD_S *pstMsg = pstRec->pstMsg;
    const bool bStamp = pstRec->stClient.bLocal == 0;
    BP_MSG_IE_S *pstIe = nullptr;
    while (BP_GetNextMsgIE(pstMsg, pstIe, &pstIe) == BP_OK) {
        uint8_t *pu8Body = static_cast<uint8_t *>(BP_IeBody(pstIe));
        if (pstIe->u16Type == ADPT_IE_REQ_SOURCE)
            return BP_E_PARAM; /* only the gateway says who sent a request */
        if (pstIe->u16Type == VMP_IE_USER_LOG && pstIe->u16Len >= offsetof(VMP_USER_LOG_INFO_S, stUserAddr)) {
            uint32_t u32LoginID = 0;
            memcpy(&u32LoginID, pu8Body + offsetof(VMP_USER_LOG_INFO_S, u32LoginID), sizeof(u32LoginID));
            if (u32LoginID == VMP_LOGIN_ID_INNER)
                return BP_E_NOAUTH;
            if (bStamp && pstIe->u16Len >= sizeof(VMP_USER_LOG_INFO_S))
                memcpy(pu8Body + offsetof(VMP_USER_LOG_INFO_S, stUserAddr), &pstRec->stClient.stAddr,
                       sizeof(BP_ADDR_S));
        } else if (pstIe->u16Type == VMP_IE_SERVER_ADDR && pstMsg->u16Command == ADPT_CMD_USER_LOGIN && bStamp &&
                   pstIe->u16Len >= offsetof(VMP_SERVER_ADDR_S, au8Reserved)) {
            memcpy(pu8Body + offsetof(VMP_SERVER_ADDR_S, stAddr), &pstRec->stClient.stAddr, sizeof(BP_ADDR_S));
            memcpy(pu8Body + offsetof(VMP_SERVER_ADDR_S, u16Port), &pstRec->stClient.u16Port, sizeof(uint16_t));
        }
    }
    return BP_OK;
}

/* ---- Processing ------------------------------------------------------------ */

uint32_t __ProcBindNotifyMsg(ADPT_MSG_CB_S *pstRec, ADPT_MODULE_S *pstAdpt)
{
    VMP_OBJ_PTR<VMP_BIND_NOTIFY_MSG_S> pstObj(VMP_CreateBindNofityMsg(pstAdpt->stMod.u32ModId, pstRec->pstMsg, nullptr));
    if (pstObj == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call VMP_CreateBindNofityMsg!");
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstObj.get());
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Decode_Req .err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    const uint32_t u32LoginID = pstObj->stUserLog.Body()->u32LoginID;
    ADPT_LOGIN_CHECK_PF pfnCheck = ADPT_GetLoginCheck();
    if (pfnCheck != nullptr) {
        u32Ret = pfnCheck(u32LoginID);
        if (u32Ret != BP_OK) {
            CORE_LOG(BP_LOG_ERROR, u32Ret, "Login(%u) is not online, bind refused", u32LoginID);
            return u32Ret;
        }
    }
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxRoute);
        u32Ret = ADPT_AddRoute(u32LoginID, &pstRec->stPeer, pstAdpt);
    }
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call ADPT_AddRoute .err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    /* A connection that bound a live login is one to keep. */
    if (pstRec->pstConn != nullptr)
        pstRec->pstConn->u32LoginID.store(u32LoginID);
    ADPT_SendRspOkMsg(pstRec, pstAdpt);
    ADPT_DelMsgCB(pstRec, pstAdpt);
    return BP_OK;
}

uint32_t __ProcUnbindNotifyMsg(ADPT_MSG_CB_S *pstRec, ADPT_MODULE_S *pstAdpt)
{
    VMP_OBJ_PTR<VMP_UNBIND_NOTIFY_MSG_S> pstObj(
        VMP_CreateUnbindNofityMsg(pstAdpt->stMod.u32ModId, pstRec->pstMsg, nullptr));
    if (pstObj == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call VMP_CreateUnbindNofityMsg!");
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstObj.get());
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Decode_Req .err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxRoute);
        ADPT_ROUTE_S *pstRoute = nullptr;
        u32Ret = ADPT_FindRouteByLoginID(pstObj->stUserLog.Body()->u32LoginID, pstAdpt, &pstRoute);
        if (u32Ret == BP_OK)
            ADPT_DelRoute(pstRoute, pstAdpt);
    }
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call ADPT_FindRouteByLoginID .err is %d",
                 static_cast<int>(u32Ret));
        return BP_E_GENERAL;
    }
    ADPT_SendRspOkMsg(pstRec, pstAdpt);
    ADPT_DelMsgCB(pstRec, pstAdpt);
    return BP_OK;
}

/* A request on its way to its module. It is sent once the pending lock is
 * released: the module's thread, woken by the send, may answer before the
 * sender gets the processor back, and would find the lock held. */
/* Requests up to this size are sent after the lock is released. */
constexpr uint32_t kFwdCopyMax = 16u * 1024u;

struct ADPT_FWD_S {
    uint32_t u32DstId = 0;
    BP_MSG_HEAD_S *pstCopy = nullptr; /* under the gateway's number */
};

/* Writes the source IE of a login into the room left after its u32Len
 * bytes (u32Total in all) and makes the header count it. */
void ADPT_AddSourceIe(const ADPT_MSG_CB_S *pstRec, BP_MSG_HEAD_S *pstCopy, uint32_t u32Len, uint32_t u32Total)
{
    uint8_t *pu8At = reinterpret_cast<uint8_t *>(pstCopy) + u32Len;
    const BP_MSG_IE_S stIe = {.u16Type = ADPT_IE_REQ_SOURCE, .u16Len = sizeof(ADPT_REQ_SOURCE_S)};
    const ADPT_REQ_SOURCE_S stSource = {
        .stAddr = pstRec->stClient.stAddr,
        .u16Port = pstRec->stClient.u16Port,
        .u8Transport = pstRec->pstConn != nullptr ? ADPT_TRANSPORT_TCP : ADPT_TRANSPORT_UDP,
        .u8Local = static_cast<uint8_t>(pstRec->stClient.bLocal != 0 ? 1 : 0)};
    memcpy(pu8At, &stIe, sizeof(stIe));
    memcpy(pu8At + sizeof(stIe), &stSource, sizeof(stSource));
    const uint32_t u32Content = u32Total - BP_MSG_HEAD_LEN;
    pstCopy->u32ContentLength = pstCopy->u8ByteOrder != 0 ? htobe32(u32Content) : htole32(u32Content);
}

uint32_t __ProcVmpMsg(ADPT_MSG_CB_S *pstRec, ADPT_MODULE_S *pstAdpt, ADPT_FWD_S *pstFwd)
{
    BP_MSG_HEAD_S *pstMsg = pstRec->pstMsg;
    const char *pszModName = ADPT_GetCmdModName(pstMsg->u16Command);
    if (pszModName == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid VMP message type(%u)!", pstMsg->u16Command);
        return BP_E_PARAM;
    }
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(pstAdpt->stMod.hModHandle, pszModName, &u32DstId);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_GetModuleID .err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    const uint32_t u32Len = BP_MsgValidLen(pstMsg);
    const bool bLogin = pstMsg->u16Command == ADPT_CMD_USER_LOGIN;
    if (u32Len > kFwdCopyMax && !bLogin) {
        /* A large body is not copied twice (here and by the platform): it
         * goes now, under the lock. The module sees the gateway's number;
         * the platform copies the message, so the client's number goes
         * straight back. */
        const uint32_t u32ClientSeq = pstMsg->u32SeqNum;
        pstMsg->u32SeqNum = pstRec->u32InnerSeq;
        u32Ret = BP_SendAsyncMsg(pstAdpt->stMod.hModHandle, u32DstId, pstMsg);
        pstMsg->u32SeqNum = u32ClientSeq;
        if (u32Ret != BP_OK)
            CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_SendAsyncMsg .err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    /* A copy under the gateway's number: the record (and its message) may
     * go while the copy is sent. A login gets the source IE at its end. */
    constexpr uint32_t kSourceIeLen = sizeof(BP_MSG_IE_S) + sizeof(ADPT_REQ_SOURCE_S);
    const uint32_t u32CopyLen = u32Len + (bLogin ? kSourceIeLen : 0);
    u32Ret = BP_CreateLengthMsg(pstAdpt->stMod.u32ModId, u32CopyLen, &pstFwd->pstCopy);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_CreateLengthMsg .err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    memcpy(pstFwd->pstCopy, pstMsg, u32Len);
    if (bLogin)
        ADPT_AddSourceIe(pstRec, pstFwd->pstCopy, u32Len, u32CopyLen);
    pstFwd->pstCopy->u32SeqNum = pstRec->u32InnerSeq;
    pstFwd->u32DstId = u32DstId;
    return BP_OK;
}

/* Sends a request to its module, with no gateway lock held; one the
 * platform refuses is answered with its code. */
void ADPT_Forward(ADPT_MODULE_S *pstAdpt, ADPT_FWD_S *pstFwd, uint32_t u32InnerSeq)
{
    const uint32_t u32Ret = BP_SendAsyncMsg(pstAdpt->stMod.hModHandle, pstFwd->u32DstId, pstFwd->pstCopy);
    BP_FreeMsgData(pstFwd->pstCopy);
    if (u32Ret == BP_OK)
        return;
    CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_SendAsyncMsg .err is %d", static_cast<int>(u32Ret));
    ADPT_PENDING_LOCK lk(pstAdpt);
    ADPT_MSG_CB_S *pstRec = nullptr;
    if (ADPT_FindMsgCBByMsgHead(u32InnerSeq, pstAdpt, &pstRec) == BP_OK && pstRec->bSent != 0) {
        ADPT_SendRspErrMsg(pstRec, u32Ret, pstAdpt);
        ADPT_DelMsgCB(pstRec, pstAdpt);
    }
}

/* One request taken from the queue, under the pending lock: answered at
 * once, or made ready to go to its module (*pstFwd). */
void ADPT_RouteLocked(ADPT_MODULE_S *pstAdpt, BP_MSG_HEAD_S *pstMsg, uint32_t u32InnerSeq, ADPT_FWD_S *pstFwd)
{
    ADPT_MSG_CB_S *pstRec = nullptr;
    if (ADPT_FindMsgCBByMsgHead(u32InnerSeq, pstAdpt, &pstRec) != BP_OK || pstRec->pstMsg != pstMsg) {
        /* Its connection went or it timed out while queued. */
        BP_FreeMsgData(pstMsg);
        return;
    }
    pstRec->bSent = 1;
    pstRec->bInQueue = 0;
    uint32_t u32Code = ADPT_StampClient(pstRec);
    if (u32Code == BP_OK) {
        switch (pstMsg->u16Command) {
        case VMP_MSG_BIND_NOTIFY:
            u32Code = __ProcBindNotifyMsg(pstRec, pstAdpt);
            break;
        case VMP_MSG_UNBIND_NOTIFY:
            u32Code = __ProcUnbindNotifyMsg(pstRec, pstAdpt);
            break;
        default:
            u32Code = __ProcVmpMsg(pstRec, pstAdpt, pstFwd);
            break;
        }
    }
    if (u32Code != BP_OK) {
        ADPT_SendRspErrMsg(pstRec, u32Code, pstAdpt);
        ADPT_DelMsgCB(pstRec, pstAdpt);
    }
}

/* Requests routed per hold of the pending lock: the receive thread frames
 * under the same lock, and every hand-over of a contended lock costs both
 * threads a sleep and a wake-up. */
constexpr uint32_t ADPT_ROUTE_ROUND = 32;

/* Moves the whole queue to a batch and marks it being worked on: the
 * receive thread can queue the next ones meanwhile, and no other batch
 * starts until this one is done, so requests are routed in the order they
 * came whichever thread routes them. Queue lock held. */
void ADPT_TakeBatchLocked(ADPT_MODULE_S *pstAdpt, ADPT_MSG_NODE_S *pstBatch)
{
    pstBatch->pstNext = pstAdpt->stQueueHead.pstNext;
    pstBatch->pstPrev = pstAdpt->stQueueHead.pstPrev;
    pstBatch->pstNext->pstPrev = pstBatch;
    pstBatch->pstPrev->pstNext = pstBatch;
    ADPT_ListInit(&pstAdpt->stQueueHead);
    pstAdpt->u32QueueNum = 0;
    pstAdpt->bBatchBusy = true;
}

/* Routes a batch in order; the answers it made are written when it is
 * done, one sendmsg per connection. Then the backlog moves up. */
void ADPT_RunBatch(ADPT_MODULE_S *pstAdpt, ADPT_MSG_NODE_S *pstBatch)
{
    {
        ADPT_OUT_SCOPE stOut(pstAdpt);
        std::array<std::pair<ADPT_FWD_S, uint32_t>, ADPT_ROUTE_ROUND> astFwd;
        while (pstBatch->pstNext != pstBatch) {
            uint32_t u32Fwd = 0;
            {
                ADPT_PENDING_LOCK lk(pstAdpt);
                for (uint32_t i = 0; i < ADPT_ROUTE_ROUND && pstBatch->pstNext != pstBatch; i++) {
                    ADPT_MSG_NODE_S *pstNode = pstBatch->pstNext;
                    ADPT_ListDel(pstNode);
                    BP_MSG_HEAD_S *pstMsg = pstNode->pstMsg;
                    const uint32_t u32InnerSeq = pstNode->u32InnerSeq;
                    BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
                    ADPT_FWD_S stFwd;
                    ADPT_RouteLocked(pstAdpt, pstMsg, u32InnerSeq, &stFwd);
                    if (stFwd.pstCopy != nullptr)
                        astFwd[u32Fwd++] = {stFwd, u32InnerSeq};
                }
            }
            /* In the order they came, with no gateway lock held. */
            for (uint32_t i = 0; i < u32Fwd; i++)
                ADPT_Forward(pstAdpt, &astFwd[i].first, astFwd[i].second);
        }
        if (pstAdpt->u32BacklogNum.load() != 0) {
            ADPT_PENDING_LOCK lk(pstAdpt);
            ADPT_RefillMsgList(pstAdpt);
        }
    }
    std::lock_guard<std::mutex> lk(pstAdpt->mtxQueue);
    pstAdpt->bBatchBusy = false;
}

/* Wakes when requests are queued and no batch is under way, and takes what
 * is queued as one batch. It sleeps only once the queue is empty. */
void *ADPT_ProcMsgThread(void *pArg)
{
    auto *pstAdpt = static_cast<ADPT_MODULE_S *>(pArg);
    pthread_setname_np(pthread_self(), "adpt:proc");
    for (;;) {
        ADPT_MSG_NODE_S stBatch;
        {
            std::unique_lock<std::mutex> lk(pstAdpt->mtxQueue);
            pstAdpt->cvQueue.wait(lk, [&] {
                return pstAdpt->bStop.load() != 0 || (pstAdpt->u32QueueNum != 0 && !pstAdpt->bBatchBusy);
            });
            if (pstAdpt->bStop.load() != 0)
                break;
            ADPT_TakeBatchLocked(pstAdpt, &stBatch);
        }
        ADPT_RunBatch(pstAdpt, &stBatch);
    }
    ADPT_ThreadExit(pstAdpt);
    return nullptr;
}

} // namespace

/* ---- Hooks ------------------------------------------------------------------ */

void ADPT_SetLoginCheck(ADPT_LOGIN_CHECK_PF pfnCheck)
{
    g_pfnLoginCheck.store(pfnCheck);
}
ADPT_LOGIN_CHECK_PF ADPT_GetLoginCheck()
{
    return g_pfnLoginCheck.load();
}
void ADPT_SetNicLookup(ADPT_NIC_LOOKUP_PF pfnLookup)
{
    g_pfnNicLookup.store(pfnLookup);
}
ADPT_NIC_LOOKUP_PF ADPT_GetNicLookup()
{
    ADPT_NIC_LOOKUP_PF pfn = g_pfnNicLookup.load();
    return pfn != nullptr ? pfn : CORE_GetNICNameCompatibleIPv6;
}


/* ---- Sequence numbers and routing ---------------------------------------- */

uint32_t ADPT_GetSeqNum()
{
    return VMP_SeqNext(&g_stInnerSeq);
}

const char *ADPT_GetCmdModName(uint16_t u16Command)
{
    return gapszModName[gau8CmdIndex[u16Command]];
}

/* ---- Queue ------------------------------------------------------------------- */

uint32_t ADPT_PushMsgToList(BP_MSG_HEAD_S *pstMsg, ADPT_MODULE_S *pstAdpt, uint32_t u32InnerSeq)
{
    std::lock_guard<std::mutex> lk(pstAdpt->mtxQueue);
    if (pstAdpt->u32QueueNum >= ADPT_MAX_MSG_LIST) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Message list is full!");
        return BP_E_NOMEM;
    }
    auto *pstNode = static_cast<ADPT_MSG_NODE_S *>(
        BP_MEM_CallocEx(pstAdpt->stMod.hModHandle, 1, sizeof(ADPT_MSG_NODE_S), __FILE__, __LINE__));
    if (pstNode == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to call BP_malloc!");
        return BP_E_NOMEM;
    }
    pstNode->pstMsg = pstMsg;
    pstNode->u32InnerSeq = u32InnerSeq;
    ADPT_ListAddTail(&pstAdpt->stQueueHead, pstNode);
    pstAdpt->u32QueueNum++;
    return BP_OK;
}

void ADPT_ClearMsgList(ADPT_MODULE_S *pstAdpt)
{
    std::lock_guard<std::mutex> lk(pstAdpt->mtxQueue);
    while (pstAdpt->stQueueHead.pstNext != &pstAdpt->stQueueHead) {
        ADPT_MSG_NODE_S *pstNode = pstAdpt->stQueueHead.pstNext;
        ADPT_MSG_CB_S *pstRec = nullptr;
        if (ADPT_FindMsgCBByMsgHead(pstNode->u32InnerSeq, pstAdpt, &pstRec) == BP_OK && pstRec->pstMsg == pstNode->pstMsg)
            pstRec->bInQueue = 0; /* the record owns its message again */
        else
            BP_FreeMsgData(pstNode->pstMsg);
        ADPT_ListDel(pstNode);
        BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
    }
    pstAdpt->u32QueueNum = 0;
    pstAdpt->dqBacklog.clear();
    pstAdpt->u32BacklogNum.store(0);
    ADPT_WakeRecv(pstAdpt);
}

/* ---- Pending requests ------------------------------------------------------ */

uint32_t ADPT_AddMsgCB(const ADPT_PEER_S *pstPeer, BP_MSG_HEAD_S *pstMsg, ADPT_MODULE_S *pstAdpt,
                       uint32_t u32InnerSeq, const ADPT_PROGRESS_S *pstProgress, const ADPT_CLIENT_S *pstClient,
                       ADPT_TCP_CONN_S *pstConn, ADPT_MSG_CB_S **ppstRec)
{
    auto *pstRec = static_cast<ADPT_MSG_CB_S *>(
        BP_MEM_CallocEx(pstAdpt->stMod.hModHandle, 1, sizeof(ADPT_MSG_CB_S), __FILE__, __LINE__));
    if (pstRec == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to call BP_malloc! ");
        return BP_E_NOMEM;
    }
    /* Records are in arrival order and all live 24 s: the first one's
     * deadline is the earliest, and the one timer waits for it. */
    const bool bFirst = pstAdpt->stPendingHead.pstNext == &pstAdpt->stPendingHead;
    pstRec->u64DeadlineMs = SYS_ClockMonoMs() + ADPT_MSG_TIMEOUT_MS;
    pstRec->stPeer = *pstPeer;
    pstRec->pstMsg = pstMsg;
    pstRec->u32RecvLen = pstProgress->u32RecvLen;
    pstRec->u32BodyLen = pstProgress->u32BodyLen;
    pstRec->bComplete = pstProgress->bComplete;
    pstRec->u32InnerSeq = u32InnerSeq;
    pstRec->bSent = 0;
    pstRec->bInQueue = 0;
    pstRec->u32ClientSeq = pstMsg->u32SeqNum;
    pstRec->stClient = *pstClient;
    pstRec->pstConn = pstConn;
    ADPT_ListAddTail(&pstAdpt->stPendingHead, pstRec);
    pstAdpt->u32PendingNum++;
    pstAdpt->u32PendAll.store(pstAdpt->u32PendingNum);
    const uint64_t u64Bytes = pstAdpt->u64PendBytes.load() + pstRec->u32BodyLen;
    pstAdpt->u64PendBytes.store(u64Bytes);
    if (u64Bytes > pstAdpt->u64PendPeak.load())
        pstAdpt->u64PendPeak.store(u64Bytes);
    if (pstConn != nullptr) {
        pstConn->u32PendNum.store(pstConn->u32PendNum.load() + 1);
        pstConn->u32PendBytes.store(pstConn->u32PendBytes.load() + pstRec->u32BodyLen);
    }
    pstAdpt->mapBySeq[u32InnerSeq] = pstRec;
    if (bFirst)
        ADPT_ArmTimeout(pstAdpt, pstRec->u64DeadlineMs);
    *ppstRec = pstRec;
    return BP_OK;
}

uint32_t ADPT_FindMsgCBByMsgHead(uint32_t u32InnerSeq, ADPT_MODULE_S *pstAdpt, ADPT_MSG_CB_S **ppstRec)
{
    auto it = pstAdpt->mapBySeq.find(u32InnerSeq);
    if (it == pstAdpt->mapBySeq.end())
        return BP_E_PARAM;
    *ppstRec = it->second;
    return BP_OK;
}

void ADPT_DelMsgCB(ADPT_MSG_CB_S *pstRec, ADPT_MODULE_S *pstAdpt)
{
    /* A socket that was held back for want of room is read again. */
    ADPT_TCP_CONN_S *pstConn = pstRec->pstConn;
    const bool bWasFull = !ADPT_HasRoom(pstAdpt, pstConn);
    pstAdpt->u32PendAll.store(pstAdpt->u32PendingNum - 1);
    pstAdpt->u64PendBytes.store(pstAdpt->u64PendBytes.load() - pstRec->u32BodyLen);
    if (pstConn != nullptr) {
        pstConn->u32PendNum.store(pstConn->u32PendNum.load() - 1);
        pstConn->u32PendBytes.store(pstConn->u32PendBytes.load() - pstRec->u32BodyLen);
    }
    if (bWasFull && ADPT_HasRoom(pstAdpt, pstConn))
        ADPT_WakeRecv(pstAdpt);
    if (pstRec->bInQueue == 0)
        BP_FreeMsgData(pstRec->pstMsg);
    pstRec->pstMsg = nullptr;
    auto it = pstAdpt->mapBySeq.find(pstRec->u32InnerSeq);
    if (it != pstAdpt->mapBySeq.end() && it->second == pstRec)
        pstAdpt->mapBySeq.erase(it);
    ADPT_ListDel(pstRec);
    pstAdpt->u32PendingNum--;
    BP_MEM_FreeEx(&pstRec, __FILE__, __LINE__);
}

bool ADPT_HasRoom(const ADPT_MODULE_S *pstAdpt, const ADPT_TCP_CONN_S *pstConn)
{
    if (pstAdpt->u32PendAll.load() >= pstAdpt->u32MaxPending || pstAdpt->u64PendBytes.load() >= pstAdpt->u64MaxPendBytes)
        return false;
    return pstConn == nullptr ||
           (pstConn->u32PendNum.load() < ADPT_CONN_MAX_PENDING && pstConn->u32PendBytes.load() < ADPT_CONN_MAX_PEND_BYTES);
}

void ADPT_DelMsgCBByFd(int32_t s32Fd, ADPT_MODULE_S *pstAdpt)
{
    ADPT_MSG_CB_S *pstRec = pstAdpt->stPendingHead.pstNext;
    while (pstRec != &pstAdpt->stPendingHead) {
        ADPT_MSG_CB_S *pstNext = pstRec->pstNext;
        if (pstRec->stPeer.s32Fd == s32Fd)
            ADPT_DelMsgCB(pstRec, pstAdpt);
        pstRec = pstNext;
    }
}

void ADPT_CompleteMsgCB(ADPT_MSG_CB_S *pstRec, ADPT_MODULE_S *pstAdpt)
{
    pstRec->bComplete = 1;
    /* Arrival order is kept: nothing overtakes the backlog. */
    if (pstAdpt->dqBacklog.empty() && ADPT_PushMsgToList(pstRec->pstMsg, pstAdpt, pstRec->u32InnerSeq) == BP_OK) {
        pstRec->bInQueue = 1;
        pstAdpt->bQueuedInRound = true;
        return;
    }
    /* Its timer still runs: if the queue never frees up it is answered 114. */
    pstAdpt->dqBacklog.push_back(pstRec->u32InnerSeq);
    pstAdpt->u32BacklogNum.store(static_cast<uint32_t>(pstAdpt->dqBacklog.size()));
}

uint32_t ADPT_BacklogHold(const ADPT_MODULE_S *pstAdpt)
{
    return std::max(ADPT_MAX_MSG_LIST, pstAdpt->u32MaxPending / 2);
}

void ADPT_RefillMsgList(ADPT_MODULE_S *pstAdpt)
{
    const bool bWasHeld = ADPT_ReadingHeld(pstAdpt);
    bool bMoved = false;
    while (!pstAdpt->dqBacklog.empty()) {
        ADPT_MSG_CB_S *pstRec = nullptr;
        if (ADPT_FindMsgCBByMsgHead(pstAdpt->dqBacklog.front(), pstAdpt, &pstRec) == BP_OK && pstRec->bSent == 0 &&
            pstRec->bInQueue == 0) {
            {
                std::lock_guard<std::mutex> lk(pstAdpt->mtxQueue);
                if (pstAdpt->u32QueueNum >= ADPT_MAX_MSG_LIST)
                    break;
            }
            if (ADPT_PushMsgToList(pstRec->pstMsg, pstAdpt, pstRec->u32InnerSeq) != BP_OK)
                break;
            pstRec->bInQueue = 1;
            bMoved = true;
        }
        pstAdpt->dqBacklog.pop_front();
    }
    pstAdpt->u32BacklogNum.store(static_cast<uint32_t>(pstAdpt->dqBacklog.size()));
    if (bMoved)
        pstAdpt->cvQueue.notify_one();
    if (bWasHeld && !ADPT_ReadingHeld(pstAdpt))
        ADPT_WakeRecv(pstAdpt);
}

/* ---- Routes ------------------------------------------------------------------ */

uint32_t ADPT_AddRoute(uint32_t u32LoginID, const ADPT_PEER_S *pstPeer, ADPT_MODULE_S *pstAdpt)
{
    ADPT_ROUTE_S *pstRoute = nullptr;
    if (ADPT_FindRouteByLoginID(u32LoginID, pstAdpt, &pstRoute) == BP_OK)
        return BP_E_PARAM;
    pstRoute = static_cast<ADPT_ROUTE_S *>(
        BP_MEM_CallocEx(pstAdpt->stMod.hModHandle, 1, sizeof(ADPT_ROUTE_S), __FILE__, __LINE__));
    if (pstRoute == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to call BP_malloc!");
        return BP_E_NOMEM;
    }
    pstRoute->u32LoginID = u32LoginID;
    pstRoute->stPeer = *pstPeer;
    ADPT_ListAddFront(&pstAdpt->stRouteHead, pstRoute);
    pstAdpt->u32RouteNum++;
    return BP_OK;
}

uint32_t ADPT_FindRouteByLoginID(uint32_t u32LoginID, ADPT_MODULE_S *pstAdpt, ADPT_ROUTE_S **ppstRoute)
{
    for (ADPT_ROUTE_S *pstRoute = pstAdpt->stRouteHead.pstNext; pstRoute != &pstAdpt->stRouteHead;
         pstRoute = pstRoute->pstNext) {
        if (pstRoute->u32LoginID == u32LoginID) {
            *ppstRoute = pstRoute;
            return BP_OK;
        }
    }
    return BP_E_GENERAL;
}

void ADPT_DelRoute(ADPT_ROUTE_S *pstRoute, ADPT_MODULE_S *pstAdpt)
{
    ADPT_ListDel(pstRoute);
    pstAdpt->u32RouteNum--;
    BP_MEM_FreeEx(&pstRoute, __FILE__, __LINE__);
}

void ADPT_DelRouteByFd(int32_t s32Fd, ADPT_MODULE_S *pstAdpt)
{
    ADPT_ROUTE_S *pstRoute = pstAdpt->stRouteHead.pstNext;
    while (pstRoute != &pstAdpt->stRouteHead) {
        ADPT_ROUTE_S *pstNext = pstRoute->pstNext;
        if (pstRoute->stPeer.s32Fd == s32Fd)
            ADPT_DelRoute(pstRoute, pstAdpt);
        pstRoute = pstNext;
    }
}

void ADPT_DelRouteByLoginID(uint32_t u32LoginID, ADPT_MODULE_S *pstAdpt)
{
    ADPT_ROUTE_S *pstRoute = pstAdpt->stRouteHead.pstNext;
    while (pstRoute != &pstAdpt->stRouteHead) {
        ADPT_ROUTE_S *pstNext = pstRoute->pstNext;
        if (pstRoute->u32LoginID == u32LoginID)
            ADPT_DelRoute(pstRoute, pstAdpt);
        pstRoute = pstNext;
    }
}

/* ---- Sending ------------------------------------------------------------------- */

namespace {

constexpr uint32_t ADPT_OUT_IOV = 64; /* chunks written per sendmsg */

/* The open output scopes of this thread and the sockets whose queues it
 * made non-empty meanwhile. */
thread_local uint32_t g_u32OutDepth = 0;
thread_local std::vector<int32_t> g_vecOutFds;
/* The gateway context has a write of its collected output queued behind
 * the messages that were waiting. */
thread_local bool g_bOutPosted = false;

/* Writes the queue of a connection whose bWriting this thread set. */
ADPT_OUT_E ADPT_WriteClaimed(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn)
{
    for (;;) {
        struct iovec astIov[ADPT_OUT_IOV];
        size_t ulNum = 0;
        {
            /* Only the writer removes chunks, so the ones at the front stay
             * where they are while others append. */
            std::lock_guard<std::mutex> lk(pstAdpt->mtxOut);
            uint32_t u32Off = pstConn->u32OutOff;
            for (auto &vecChunk : pstConn->dqOut) {
                if (ulNum == ADPT_OUT_IOV)
                    break;
                astIov[ulNum].iov_base = vecChunk.data() + u32Off;
                astIov[ulNum].iov_len = vecChunk.size() - u32Off;
                u32Off = 0;
                ulNum++;
            }
            if (ulNum == 0) {
                pstConn->bWriting = false;
                pstConn->bOutBlocked = false;
                pstAdpt->cvOut.notify_all();
                return ADPT_OUT_EMPTY;
            }
        }
        struct msghdr stMh = {};
        stMh.msg_iov = astIov;
        stMh.msg_iovlen = ulNum;
        ssize_t sRet = sendmsg(pstConn->s32Fd, &stMh, MSG_DONTWAIT | MSG_NOSIGNAL);
        const int s32Err = errno;
        std::lock_guard<std::mutex> lk(pstAdpt->mtxOut);
        if (sRet < 0) {
            pstConn->bWriting = false;
            pstAdpt->cvOut.notify_all();
            if (s32Err == EAGAIN || s32Err == EWOULDBLOCK || s32Err == EINTR)
                return ADPT_OUT_LEFT;
            CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call send .err is %d", s32Err);
            pstConn->bOutFailed = true;
            return ADPT_OUT_FAILED;
        }
        size_t ulDone = static_cast<size_t>(sRet);
        pstConn->u32OutBytes -= static_cast<uint32_t>(ulDone);
        pstConn->u64OutSinceMs = SYS_ClockMonoMs();
        while (ulDone != 0) {
            const size_t ulLeft = pstConn->dqOut.front().size() - pstConn->u32OutOff;
            if (ulDone < ulLeft) {
                pstConn->u32OutOff += static_cast<uint32_t>(ulDone);
                break;
            }
            ulDone -= ulLeft;
            pstConn->dqOut.pop_front();
            pstConn->u32OutOff = 0;
        }
    }
}

/* A sender writes the queue of the connection on s32Fd itself, unless
 * another thread writes it or the receive thread waits for the socket;
 * what the socket does not take is left to the receive thread. */
void ADPT_WriteByFd(ADPT_MODULE_S *pstAdpt, int32_t s32Fd)
{
    ADPT_TCP_CONN_S *pstConn = nullptr;
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxOut);
        auto it = pstAdpt->mapConnByFd.find(s32Fd);
        if (it == pstAdpt->mapConnByFd.end())
            return;
        pstConn = it->second;
        if (pstConn->bWriting || pstConn->bOutBlocked || pstConn->bOutOverflow || pstConn->bOutFailed ||
            pstConn->dqOut.empty())
            return;
        pstConn->bWriting = true;
    }
    /* From here the connection stays: the receive thread waits for
     * bWriting to clear before it closes it. What the socket did not take,
     * a failed socket, or a last answer out before a close is the receive
     * thread's to finish. */
    bool bWake = ADPT_WriteClaimed(pstAdpt, pstConn) != ADPT_OUT_EMPTY;
    if (!bWake) {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxOut);
        auto it = pstAdpt->mapConnByFd.find(s32Fd);
        bWake = it != pstAdpt->mapConnByFd.end() && it->second->bCloseAfterFlush;
    }
    if (bWake)
        ADPT_WakeRecv(pstAdpt);
}

/* Appends u32Len bytes to the output queue of the connection on s32Fd;
 * false when there is none or its queue would overflow (it is closed). */
bool ADPT_QueueOut(ADPT_MODULE_S *pstAdpt, int32_t s32Fd, const uint8_t *pu8Data, uint32_t u32Len)
{
    bool bWake = false;
    bool bFirst = false;
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxOut);
        auto it = pstAdpt->mapConnByFd.find(s32Fd);
        if (it == pstAdpt->mapConnByFd.end())
            return false;
        ADPT_TCP_CONN_S *pstConn = it->second;
        if (pstConn->bOutOverflow || pstConn->bOutFailed)
            return false;
        if (static_cast<uint64_t>(pstConn->u32OutBytes) + u32Len > pstAdpt->u32OutQueueMax) {
            /* A client that takes its answers this slowly goes: dropping
             * one answer would leave it waiting for ever. */
            pstConn->bOutOverflow = true;
            bWake = true;
        } else {
            bFirst = pstConn->dqOut.empty();
            pstConn->dqOut.emplace_back(pu8Data, pu8Data + u32Len);
            pstConn->u32OutBytes += u32Len;
        }
    }
    if (bFirst && g_u32OutDepth != 0)
        g_vecOutFds.push_back(s32Fd);
    else if (bFirst || bWake)
        ADPT_WakeRecv(pstAdpt);
    return !bWake;
}

/* Writes what this thread collected. */
void ADPT_WriteCollected(ADPT_MODULE_S *pstAdpt)
{
    /* Swapped out first: the list stays this thread's whatever the writes
     * do; its room is kept for next time. */
    std::vector<int32_t> vecFds;
    vecFds.swap(g_vecOutFds);
    for (int32_t s32Fd : vecFds)
        ADPT_WriteByFd(pstAdpt, s32Fd);
    vecFds.clear();
    if (g_vecOutFds.empty())
        vecFds.swap(g_vecOutFds);
}

void ADPT_WritePosted(void *pArg)
{
    g_bOutPosted = false;
    ADPT_WriteCollected(static_cast<ADPT_MODULE_S *>(pArg));
}

} // namespace

ADPT_OUT_SCOPE::ADPT_OUT_SCOPE(ADPT_MODULE_S *pstAdpt, bool bContext) : m_pstAdpt(pstAdpt), m_bContext(bContext)
{
    g_u32OutDepth++;
}

ADPT_OUT_SCOPE::~ADPT_OUT_SCOPE()
{
    if (--g_u32OutDepth != 0 || g_vecOutFds.empty())
        return;
    if (m_bContext) {
        if (g_bOutPosted)
            return;
        const uint32_t hMod = m_pstAdpt->stMod.hModHandle;
        if (BP_ModQueueDepth(hMod) != 0 && BP_ModPost(hMod, ADPT_WritePosted, m_pstAdpt) == BP_OK) {
            g_bOutPosted = true;
            return;
        }
    }
    ADPT_WriteCollected(m_pstAdpt);
}

ADPT_OUT_E ADPT_WriteOut(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn)
{
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxOut);
        if (pstConn->bWriting)
            return ADPT_OUT_BUSY;
        if (pstConn->dqOut.empty())
            return ADPT_OUT_EMPTY;
        pstConn->bWriting = true;
    }
    return ADPT_WriteClaimed(pstAdpt, pstConn);
}

uint32_t ADPT_SendMsg(const ADPT_PEER_S *pstPeer, BP_MSG_HEAD_S *pstMsg, ADPT_MODULE_S *pstAdpt)
{
    const uint32_t u32Len = BP_MsgValidLen(pstMsg);
    const auto *pu8Data = reinterpret_cast<const uint8_t *>(pstMsg);
    if (pstPeer->s32Fd >= 0) {
        if (ADPT_QueueOut(pstAdpt, pstPeer->s32Fd, pu8Data, u32Len))
            return BP_OK;
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call send .err is %d", ENOBUFS);
        return BP_E_FAILED;
    }
    struct sockaddr_in stTo = {};
    stTo.sin_family = AF_INET;
    stTo.sin_port = pstPeer->u16Port;
    memcpy(&stTo.sin_addr, pstPeer->stAddr.au8Addr, 4);
    std::lock_guard<std::mutex> lk(pstAdpt->mtxServer);
    if (pstAdpt->bUdpServer == 0)
        return BP_E_FAILED;
    ssize_t sRet = sendto(pstAdpt->s32UdpFd, pu8Data, u32Len, MSG_NOSIGNAL | MSG_DONTWAIT,
                          reinterpret_cast<const struct sockaddr *>(&stTo), sizeof(stTo));
    if (sRet <= 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call sendto .err is %d", errno);
        return BP_E_FAILED;
    }
    return BP_OK;
}

/* The gateway's own answers are bare headers: made at their exact size. */
void ADPT_SendRspHead(const BP_MSG_HEAD_S *pstReq, uint32_t u32ClientSeq, const ADPT_PEER_S *pstPeer,
                      uint32_t u32Code, ADPT_MODULE_S *pstAdpt)
{
    BP_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Ret = BP_CreateLengthMsg(pstAdpt->stMod.u32ModId, BP_MSG_HEAD_LEN, &pstRsp);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_CreateRespMsg .err is %d", static_cast<int>(u32Ret));
        return;
    }
    memcpy(pstRsp, pstReq, BP_MSG_HEAD_LEN);
    pstRsp->u8ByteOrder = 0;
    pstRsp->u32ContentLength = 0;
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
    pstRsp->u8Type = u32Code == BP_OK ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    pstRsp->u32SeqNum = u32ClientSeq;
    (void)ADPT_SendMsg(pstPeer, pstRsp, pstAdpt);
    /* Only the request timer answers 114; anything else was refused here
     * (unknown command, routing, memory) and says so. */
    if (u32Code == BP_E_TIMEOUT)
        CORE_LOG(BP_LOG_ERROR, u32Code, "Message(%u) timeout", pstRsp->u16Command);
    else if (u32Code != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32Code, "Message(%u) refused, err=%u", pstRsp->u16Command, u32Code);
    BP_FreeMsgData(pstRsp);
}

void ADPT_SendRspErrMsg(ADPT_MSG_CB_S *pstRec, uint32_t u32Code, ADPT_MODULE_S *pstAdpt)
{
    ADPT_SendRspHead(pstRec->pstMsg, pstRec->u32ClientSeq, &pstRec->stPeer, u32Code, pstAdpt);
}

void ADPT_SendRspOkMsg(ADPT_MSG_CB_S *pstRec, ADPT_MODULE_S *pstAdpt)
{
    ADPT_SendRspHead(pstRec->pstMsg, pstRec->u32ClientSeq, &pstRec->stPeer, BP_OK, pstAdpt);
}

/* ---- Time-out and the processing thread ------------------------------------- */

void ADPT_ArmTimeout(ADPT_MODULE_S *pstAdpt, uint64_t u64DeadlineMs)
{
    /* A timer already due earlier stays: when it goes off it answers what
     * is due and moves on to the oldest record left. So a request that
     * finds the list empty moves the timer only when nothing earlier is
     * set, not every time (moving it wakes the timer service). */
    if (pstAdpt->u32TimeoutTimerId == 0 ||
        (pstAdpt->u64TimeoutDueMs != 0 && pstAdpt->u64TimeoutDueMs <= u64DeadlineMs))
        return;
    const uint64_t u64Now = SYS_ClockMonoMs();
    BP_TMR_S stTmr = {.u32Type = BP_TMR_PERIODIC,
                      .u32Expire = static_cast<uint32_t>(u64DeadlineMs > u64Now ? u64DeadlineMs - u64Now : 1),
                      .pfnProc = ADPT_TimerProc,
                      .pArg = pstAdpt,
                      .u32TimerId = pstAdpt->u32TimeoutTimerId};
    uint32_t u32Ret = BP_TMR_ModifyTimerExpr(pstAdpt->stMod.hModHandle, &stTmr);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_TMR_ModifyTimerExpr .err is %d", static_cast<int>(u32Ret));
        return;
    }
    pstAdpt->u64TimeoutDueMs = u64DeadlineMs;
}

void ADPT_TimerProc(uint32_t, void *pArg)
{
    auto *pstAdpt = static_cast<ADPT_MODULE_S *>(pArg);
    ADPT_OUT_SCOPE stOut(pstAdpt);
    ADPT_PENDING_LOCK lk(pstAdpt);
    const uint64_t u64Now = SYS_ClockMonoMs();
    /* Oldest first: every record whose 24 s are up, then the timer waits
     * for the next one. */
    while (pstAdpt->stPendingHead.pstNext != &pstAdpt->stPendingHead &&
           pstAdpt->stPendingHead.pstNext->u64DeadlineMs <= u64Now) {
        ADPT_MSG_CB_S *pstRec = pstAdpt->stPendingHead.pstNext;
        ADPT_SendRspErrMsg(pstRec, BP_E_TIMEOUT, pstAdpt);
        /* The client still owes part of that body: whatever it sends next
         * cannot be told apart from it, so the connection goes once the
         * answer is out. */
        if (pstRec->bComplete == 0 && pstRec->pstConn != nullptr)
            ADPT_CloseAfterFlush(pstAdpt, pstRec->pstConn);
        ADPT_DelMsgCB(pstRec, pstAdpt);
    }
    pstAdpt->u64TimeoutDueMs = 0;
    if (pstAdpt->stPendingHead.pstNext != &pstAdpt->stPendingHead)
        ADPT_ArmTimeout(pstAdpt, pstAdpt->stPendingHead.pstNext->u64DeadlineMs);
}

uint32_t ADPT_StartProcMsg(ADPT_MODULE_S *pstAdpt)
{
    /* The request time-out: one timer, moved to the oldest record's
     * deadline. */
    BP_TMR_S stTmr = {.u32Type = BP_TMR_PERIODIC,
                      .u32Expire = ADPT_MSG_TIMEOUT_MS,
                      .pfnProc = ADPT_TimerProc,
                      .pArg = pstAdpt,
                      .u32TimerId = 0};
    uint32_t u32Ret = BP_TMR_RegTimerProc(pstAdpt->stMod.hModHandle, &stTmr);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_TMR_RegTimerProc .err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    {
        ADPT_PENDING_LOCK lk(pstAdpt);
        pstAdpt->u32TimeoutTimerId = stTmr.u32TimerId;
    }
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxThr);
        pstAdpt->u32Threads++;
    }
    u32Ret = BP_thr_create(ADPT_ProcMsgThread, pstAdpt);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_thr_create .err is %d", static_cast<int>(u32Ret));
        ADPT_ThreadExit(pstAdpt);
    }
    return u32Ret;
}

namespace {
constexpr uint64_t ADPT_INLINE_MAX_BYTES = 16u * 1024u; /* bodies of a batch the receive thread routes */
} // namespace

bool ADPT_ProcInline(ADPT_MODULE_S *pstAdpt, uint32_t u32Max)
{
    ADPT_MSG_NODE_S stBatch;
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxQueue);
        if (pstAdpt->bBatchBusy || pstAdpt->u32QueueNum == 0 || pstAdpt->u32QueueNum > u32Max)
            return false;
        /* Big bodies are copied on their way to the module: that work stays
         * off the thread that has to read the rest of them in time. */
        uint64_t u64Bytes = 0;
        for (ADPT_MSG_NODE_S *pstNode = pstAdpt->stQueueHead.pstNext; pstNode != &pstAdpt->stQueueHead;
             pstNode = pstNode->pstNext)
            u64Bytes += BP_MsgValidLen(pstNode->pstMsg);
        if (u64Bytes > ADPT_INLINE_MAX_BYTES)
            return false;
        ADPT_TakeBatchLocked(pstAdpt, &stBatch);
    }
    ADPT_RunBatch(pstAdpt, &stBatch);
    /* What came meanwhile (the backlog moving up) is the processing
     * thread's: it was told while this batch held it back. */
    bool bMore = false;
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxQueue);
        bMore = pstAdpt->u32QueueNum != 0;
    }
    if (bMore)
        pstAdpt->cvQueue.notify_one();
    return true;
}

void ADPT_ThreadExit(ADPT_MODULE_S *pstAdpt)
{
    std::lock_guard<std::mutex> lk(pstAdpt->mtxThr);
    pstAdpt->u32Threads--;
    pstAdpt->cvThr.notify_all();
}
