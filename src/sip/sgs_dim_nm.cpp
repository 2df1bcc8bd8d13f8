/*
 * sgs_dim's subscriptions and NOTIFYs (see sgs_dim_nm.h).
 */

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp_time.h"
#include "src/frame/core_net.h"
#include "src/frame/core_res.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_answer.h"
#include "src/sip/ptm_notify.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sgs_dim_am.h"
#include "src/sip/sgs_dim_im.h"
#include "src/sip/sgs_dim_nm.h"
#include "src/sip/sgs_main.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

constexpr uint8_t kNmResVideo = 1;
constexpr uint8_t kNmResAlarmIn = 7;
constexpr uint8_t kNmResDevice = 16;
// Shares one number range with the catalog notify types 0 to 6 used further down (2 is DEL, 5 ADD,
// 6 UPDATE). The value goes into the body as the event and also switches SendSimpleNotifyMsg to
// its alarm path.
constexpr uint32_t kNotifyAlarm = 7;
/* Minors whose alarm is reported under its video channel's code. */
constexpr uint32_t kChannelMinors = 0xE8003u;

// One alarm subscription of one SIP dialog: who gets the NOTIFY (u32Did), under which event
// package, and the filter an alarm has to pass in SubMatches. The entry lives until its timer
// fires, its dialog sends Expires 0, another dialog asks for the same filter, or everything is
// reset.
struct DIM_NM_ALARM_SUB_S {
    uint32_t u32Did = 0;
    char szEventPkg[32] = {};
    // Argument of the expiry timer. A number is used instead of the entry's address, so a callback
    // that comes after the entry was dropped matches nothing and touches no freed memory.
    uint32_t u32Key = 0;
    VMP_RES_CODE_S stResCode{}; /* only u8ResType 16: the whole recorder */
    uint32_t u32Timer = 0;
    uint8_t u8Method = 0;       /* 0 any */
    uint16_t u16AlarmType = 0;  /* 0 any */
};

// State of one NOTIFY waiting for its SIP answer, or of one query waiting for a local module. Both
// kinds sit in g_lstNM and are found again by u32CcbIdx, from the timer, from the SIP answer or
// from the module's answer.
struct DIM_NM_CCB_S {
    uint32_t u32CcbIdx = 0;
    uint8_t u8ChanIdx = 0;
    uint8_t u8ResType = 0;
    // 1 for an alarm NOTIFY. CatalogInFlight skips such blocks, so alarms go out at once and do
    // not hold back the catalog queue.
    uint8_t u8Alarm = 0;
    uint8_t u8DevType = 0;
    uint8_t u8Mapping = 0;
    uint32_t u32Timer = 0;
    // 0 together with type 2 marks the DEL of a changed code, whose answer has to be followed by
    // an ADD. Events and removed inputs pass 1, so their DEL ends with its answer. Blocks from
    // NewCatalogCB keep 0 but carry types other than 2.
    uint32_t u32Origin = 0;
    // Holds the notify type (0 to 7), not the minor bits of the event that caused it.
    uint32_t u32EvTypeMinor = 0;
    char szDeviceID[48] = {};
    bool bQuery = false; /* waits for a local module's detail answer */
    std::vector<VMP_CHL_ENTRY_S> vecRecs; /* the problem channels, one NOTIFY each */
    // Index in vecRecs of the next record to send. Once it equals the size, the next 2xx ends the
    // list.
    uint32_t u32Sent = 0;
};

/* A catalog change waiting for the NOTIFY in flight. */
struct DIM_NM_EVENT_CB_S {
    uint32_t u32Major = 0;
    uint32_t u32Minor = 0;
    std::vector<uint8_t> vecData;
    /* an alarm input of a removed camera, to be told DEL (no event) */
    bool bInputDel = false;
    VMP_RES_CODE_S stRes{};
    char szCode[48] = {};
};

// Changes in order of arrival, sent from the front. Events are added here when a catalog block is
// in flight or older events still wait, so the subscriber hears of changes in sequence.
std::list<DIM_NM_EVENT_CB_S> g_lstEvents;
uint64_t g_u64LastDropLog = 0;
// Running total for the log line; printing it does not set it back.
uint32_t g_u32Dropped = 0;

// The single catalog subscription. A SUBSCRIBE from another dialog overwrites it, so there is no
// list of catalog subscribers, and each catalog NOTIFY takes its dialog and event package from
// here.
struct CatalogSub {
    uint32_t bIsSubscribe = 0;
    // Derived from the queue and the blocks in flight, and read by the display command alone.
    // Sending decisions use g_lstEvents and CatalogInFlight instead.
    uint32_t bHasEventMsg = 0;
    uint32_t u32TimerID = 0;
    uint32_t u32SubId = 0;
    char aucEventPkg[32] = {};
    PTM_CMD_HEAD_S stCmd{}; /* the last catalog SUBSCRIBE that passed the device check */
};

CatalogSub g_stCat;
std::list<std::unique_ptr<DIM_NM_ALARM_SUB_S>> g_lstSubs;
uint32_t g_u32SubKey = 0;
std::list<std::unique_ptr<DIM_NM_CCB_S>> g_lstNM;

// Takes the address of the timer field so that it can zero it: 0 means no timer, which makes a
// second call harmless. The field is zeroed even when the unregistering fails, so a stale id is
// not used again.
void StopNmTimer(uint32_t *pu32Timer)
{
    if (*pu32Timer == 0)
        return;
    const uint32_t u32Ret = BP_TMR_Unregist(SGS_DIM_ModHandle(), *pu32Timer);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fail to BP_TMR_Unregist");
    *pu32Timer = 0;
}


// The timer argument is a 32-bit number carried in a pointer. Going through uintptr_t first keeps
// the cast legal where pointers are wider than 32 bits.
uint32_t ArgOf(void *pArg)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg));
}

/* ---- NM blocks ---- */

DIM_NM_CCB_S *GetNmCBByIndex(uint32_t u32CcbIdx)
{
    return DIM_FindCB(g_lstNM, u32CcbIdx);
}

// Declared ahead because DelNmCB and WorkQueue lead to each other: the end of a block starts the
// queue, and a queued event that fails deletes its block. Passing bWork false on that inner path
// keeps the two from nesting.
void WorkQueue(bool bAfterAlarm = false);
void QueryUnusualIpcInfoList();

// Blocks that still wait for a local module's answer count too, since their NOTIFY is yet to come.
// Without that, a later change could overtake the one being looked up.
bool CatalogInFlight()
{
    for (const auto &up : g_lstNM)
        if (up->u8Alarm == 0)
            return true;
    return false;
}

/* A block goes with its timer; when it was the catalog notification in
 * flight, the next queued change goes out. */
void DelNmCB(DIM_NM_CCB_S *pstCB, bool bWork = true)
{
    StopNmTimer(&pstCB->u32Timer);
    // Has to be read before remove_if, which destroys the block. After this function the caller's
    // pointer is dead as well.
    const bool bAlarm = pstCB->u8Alarm != 0;
    g_lstNM.remove_if([pstCB](const std::unique_ptr<DIM_NM_CCB_S> &up) { return up.get() == pstCB; });
    // bWork is false where the caller goes on with the queue itself or must first send something
    // that belongs ahead of it. An alarm block can end while a catalog block still waits, hence
    // the second test.
    if (bWork && !CatalogInFlight())
        WorkQueue(bAlarm);
}

void NotifyMsgTimeCallBack(uint32_t, void *pArg)
{
    const uint32_t u32Idx = ArgOf(pArg);
    if (u32Idx == 0)
        return;
    // The block is looked up by index because it may have been answered and deleted in the
    // meantime.
    DIM_NM_CCB_S *pstCB = GetNmCBByIndex(u32Idx);
    if (pstCB == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get msg cb.");
        return;
    }
    pstCB->u32Timer = 0; /* one-shot: spent */
    // No answer came in time. The block is given up without a resend, and the next queued change
    // gets its turn.
    DelNmCB(pstCB);
}

/* ---- subscriptions' timers ---- */

void SubscribeTimeCallBack(uint32_t, void *)
{
    // The timer has fired, so its id is cleared instead of unregistered. Clearing u32SubId makes
    // the next SUBSCRIBE count as new and report the problem channels again. Changes still queued
    // are dropped by WorkQueue when it next finds no subscription.
    g_stCat.u32TimerID = 0;
    g_stCat.bIsSubscribe = 0;
    g_stCat.u32SubId = 0;
    memset(g_stCat.aucEventPkg, 0, sizeof(g_stCat.aucEventPkg));
}

void SubAlarmTimeCallBack(uint32_t, void *pArg)
{
    const uint32_t u32Key = ArgOf(pArg);
    // The spent id is cleared before the entry is removed below. Both steps go by key, so an
    // unknown key leaves the list as it is.
    for (auto &up : g_lstSubs)
        if (up->u32Key == u32Key)
            up->u32Timer = 0; /* one-shot: spent */
    g_lstSubs.remove_if([u32Key](const std::unique_ptr<DIM_NM_ALARM_SUB_S> &up) { return up->u32Key == u32Key; });
}

/* Expires × 1000 ms, none above DIM_NM_MAX_TIMED_EXPIRES. */
uint32_t StartExpiry(uint32_t u32Expires, BP_TMR_PROC_PF pfn, uint32_t u32Arg, uint32_t *pu32Timer)
{
    *pu32Timer = 0;
    // Above the limit BP_OK is returned with the timer id left at 0, and the subscription then has
    // no expiry of its own. The product below is 32 bits wide and would wrap from 4294968 seconds
    // on, so the limit must stay below that.
    if (u32Expires > DIM_NM_MAX_TIMED_EXPIRES)
        return BP_OK;
    return DIM_StartTimer(u32Expires * 1000u, pfn, u32Arg, pu32Timer);
}

/* ---- answers to a SUBSCRIBE ---- */

/* 200 with the Response body of stCmd and the Expires asked for. */
uint32_t SendSubscribeOk(const VMP_SAI_TRANS_S &stTrans, const PTM_CMD_HEAD_S &stCmd, uint32_t u32Expires)
{
    // 1024 words are the 4096 bytes given to SAI_AddIE as the limit, so the two have to change
    // together. Words are used instead of bytes so that the buffer is aligned for the message
    // header.
    std::vector<uint32_t> vecReq(1024, 0);
    auto *pstReq = reinterpret_cast<SAI_MSG_HEAD_S *>(vecReq.data());
    const uint16_t usHandle = SGS_CTRL_GetSIPHandle();
    // The ids of the SUBSCRIBE are copied into the header so that the answer belongs to the same
    // dialog and transaction.
    SAI_CreatMsgHeader(usHandle, 0, stTrans.stHead.u32Rid, stTrans.stHead.u32Cid, stTrans.stHead.u32Did,
                       stTrans.stHead.u32Tid, stTrans.stHead.u32MsgType, SAI_MSG_RSP_SUCCESS, pstReq);
    const SAI_IE_STATUS_LINE_S stStatus = {200, {0, 0}};
    if (SAI_AddIE(SAI_IE_TYPE_STATUS_LINE, &stStatus, sizeof(stStatus), 4096, pstReq) != BP_OK ||
        SAI_AddIE(IE_TYPE_CMD_INFO, &stCmd, sizeof(stCmd), 4096, pstReq) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "Add Dev Info IE failed");
        return SAI_ERR_ADD_IE;
    }
    SAI_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Ret = PTM_SubscribeRespXMLEncSG2GB(0, pstReq, usHandle, &pstRsp);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to PTM_SAI_Subscribe_Resp_XMLEnc. err is %u", u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to Get Subscribe Resp Msg. err is %u", u32Ret);
        return u32Ret;
    }
    /* the encoder's message is sized to its fields: Expires goes on a copy */
    std::vector<uint32_t> vecOut((sizeof(SAI_MSG_HEAD_S) + pstRsp->u32IELen + 64) / 4 + 1, 0);
    // The copy has 64 spare bytes beyond the encoded message, which is the room for the Expires IE
    // added below. More IEs here would need a larger reserve.
    auto *pstWith = reinterpret_cast<SAI_MSG_HEAD_S *>(vecOut.data());
    memcpy(pstWith, pstRsp, sizeof(SAI_MSG_HEAD_S) + pstRsp->u32IELen);
    // The encoder's message belongs to this function and is released as soon as it is copied. From
    // here on the vector owns the bytes to send.
    BP_MEM_FreeEx(&pstRsp, __FILE__, __LINE__);
    const SAI_IE_U32_S stExp = {u32Expires};
    u32Ret = SAI_AddIE(SAI_IE_TYPE_EXPIRES, &stExp, sizeof(stExp), static_cast<uint32_t>(vecOut.size() * 4), pstWith);
    if (u32Ret == BP_OK)
        u32Ret = SA_SipMsgSend(pstWith);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send 200OK Msg. err is %u", u32Ret);
    return u32Ret;
}

// The code this device goes by. strnlen is used because the configured text may fill its array
// with no terminator. Whatever the configuration error was, the caller gets BP_E_GENERAL and
// answers 500.
uint32_t NmLocalCode(std::string *pstr)
{
    CFG_SIP_S stSip{};
    const uint32_t u32Ret = PTM_CONF_GetSIPInfo(&stSip);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get Dev Local ID Failed, err(%u)", u32Ret);
        return BP_E_GENERAL;
    }
    pstr->assign(stSip.szLocalDomain, strnlen(stSip.szLocalDomain, sizeof(stSip.szLocalDomain)));
    return BP_OK;
}

/* The catalog subscription; the SIP status to answer. */
uint32_t CatalogSubscribe(const VMP_SAI_TRANS_S &stTrans, const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Expires,
                          const char *pszEvent, PTM_CMD_HEAD_S *pstCmd)
{
    if (SAI_ReadIE(pstMsg, IE_TYPE_CMD_INFO, pstCmd) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, 70204, "Get Dev Info IE Failed, err(%u)", 70204u);
        return 400;
    }
    // The id comes from the peer's message, so it is terminated by force before being used as a
    // string.
    pstCmd->szDeviceID[sizeof(pstCmd->szDeviceID) - 1] = '\0';
    std::string strLocal;
    if (NmLocalCode(&strLocal) != BP_OK)
        return 500;
    // A catalog subscription covers the whole device. The code of a single channel is therefore
    // answered with 404, unlike in AlarmSubscribe, which accepts channels and alarm inputs.
    if (strLocal != pstCmd->szDeviceID) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Dev ID is Not Local ID!");
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Device ID is Err.");
        return 404;
    }
    g_stCat.stCmd = *pstCmd;
    const uint32_t u32Did = stTrans.stHead.u32Did;
    // Expires 0 is an unsubscribe and is answered 200 even if nothing was subscribed. The timer
    // goes first, so that it cannot fire later and end a subscription made afterwards.
    if (u32Expires == 0) {
        StopNmTimer(&g_stCat.u32TimerID);
        g_stCat.bIsSubscribe = 0;
        g_stCat.u32SubId = 0;
        memset(g_stCat.aucEventPkg, 0, sizeof(g_stCat.aucEventPkg));
        return 200;
    }
    g_stCat.bIsSubscribe = 1;
    (void)BP_snprintf(g_stCat.aucEventPkg, sizeof(g_stCat.aucEventPkg), "%s", pszEvent);
    /* the same dialog refreshes; another one takes over and first hears of
     * the channels in trouble */
    StopNmTimer(&g_stCat.u32TimerID);
    // Must be compared before u32SubId is overwritten. Dialog 7 refreshing its own subscription
    // gives false; dialog 9 taking over gives true. After an expiry or an unsubscribe the stored
    // id is 0, so dialog 7 coming back is new again.
    const bool bNew = g_stCat.u32SubId != u32Did;
    g_stCat.u32SubId = u32Did;
    // The flag, the event package and the dialog id have to be set by now. If the query fails, it
    // deletes its block and runs the queue, and that may already send a NOTIFY on this dialog.
    if (bNew)
        QueryUnusualIpcInfoList();
    // A subscription whose timer cannot start would never end by itself, so it is undone and the
    // peer gets 500.
    if (StartExpiry(u32Expires, SubscribeTimeCallBack, 0, &g_stCat.u32TimerID) != BP_OK) {
        g_stCat.bIsSubscribe = 0;
        g_stCat.u32SubId = 0;
        return 500;
    }
    return 200;
}

// A dialog has at most one entry, because AlarmSubscribe refreshes the one found here instead of
// adding a second. nullptr means the dialog is unknown.
DIM_NM_ALARM_SUB_S *SubOfDialog(uint32_t u32Did)
{
    for (const auto &up : g_lstSubs)
        if (up->u32Did == u32Did)
            return up.get();
    return nullptr;
}

// Frees the entry, so the caller's pointer is dead afterwards. A range loop over g_lstSubs has to
// stop right after calling this.
void DropSub(DIM_NM_ALARM_SUB_S *pst)
{
    StopNmTimer(&pst->u32Timer);
    g_lstSubs.remove_if([pst](const std::unique_ptr<DIM_NM_ALARM_SUB_S> &up) { return up.get() == pst; });
}

// Compares raw bytes, including bytes no code path sets. Codes must therefore start out zeroed
// before they are filled, or two equal ones could differ.
bool SameCode(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

/* An alarm subscription; the SIP status to answer. */
uint32_t AlarmSubscribe(const VMP_SAI_TRANS_S &stTrans, const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Expires,
                        const char *pszEvent, PTM_CMD_HEAD_S *pstCmd)
{
    PTM_ALARM_SUBSCRIBE_S stSub{};
    if (SAI_ReadIE(pstMsg, IE_TYPE_ALARM_SUBSCRIBE, &stSub) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, 70204, "Get Dev Info IE Failed.");
        return 400;
    }
    stSub.szDeviceID[sizeof(stSub.szDeviceID) - 1] = '\0';
    // The 200 answer carries a command head, which an alarm SUBSCRIBE does not bring in that form.
    // It is put together here from the subscription's serial number and device id.
    pstCmd->u32CmdType = PTM_CMD_ALARM_QUERY;
    pstCmd->u32SN = stSub.u32SN;
    memcpy(pstCmd->szDeviceID, stSub.szDeviceID, sizeof(pstCmd->szDeviceID));
    std::string strLocal;
    if (NmLocalCode(&strLocal) != BP_OK)
        return 500;
    const uint32_t u32Did = stTrans.stHead.u32Did;
    DIM_NM_ALARM_SUB_S *pstOld = SubOfDialog(u32Did);
    // A known dialog keeps the filter it started with. Its SUBSCRIBE now either ends the entry
    // (Expires 0) or restarts its time.
    if (pstOld != nullptr) {
        if (u32Expires == 0) {
            DropSub(pstOld);
            return 200;
        }
        StopNmTimer(&pstOld->u32Timer);
        // The old timer is already stopped here. If the new one fails, the entry would stay
        // without an expiry, so it is dropped and the peer has to subscribe afresh.
        if (StartExpiry(u32Expires, SubAlarmTimeCallBack, pstOld->u32Key, &pstOld->u32Timer) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start sub alarm timer.");
            DropSub(pstOld);
            return 500;
        }
        return 200;
    }
    // An unsubscribe on a dialog with no entry: 481 is SIP's status for a dialog or transaction
    // that does not exist.
    if (u32Expires == 0) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error expires %u.", 0u);
        return 481;
    }
    VMP_RES_CODE_S stRes{};
    // The device's own code stands for the whole recorder. Resource type 16 makes SubMatches skip
    // the comparison of the source, so alarms from any channel or input pass.
    if (strLocal == stSub.szDeviceID) {
        stRes.u8ResType = kNmResDevice;
    } else {
        // Any other code has to belong to a configured channel or alarm input. The kind starts as
        // 16, which neither branch below accepts, so a lookup that leaves it untouched ends in
        // 404.
        uint8_t u8Chl = 0, u8Kind = kNmResDevice, u8DevType = 16, u8Mapping = 0;
        if (PTM_CONF_GetResIDByGBCode(stSub.szDeviceID, &u8Chl, &u8Kind, &u8DevType, &u8Mapping) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get res ID by code %s", stSub.szDeviceID);
            return 404;
        }
        if (u8Kind == kNmResVideo) {
            // The code is stored in full because SubMatches later compares it byte by byte with
            // the source in the alarm report. A single differing field would keep the subscription
            // silent.
            CORE_GetChlResCode(u8Chl, &stRes);
        } else if (u8Kind == kNmResAlarmIn) {
            stRes.u8DevType = u8DevType;
            stRes.u8MappingChlIndex = u8Mapping;
            stRes.u8ResType = kNmResAlarmIn;
            stRes.u8ChlID = u8Chl;
        } else {
            SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Not supported res type %u.", u8Kind);
            return 404;
        }
    }
    /* the same filter from another dialog: that dialog's entry is replaced */
    for (const auto &up : g_lstSubs)
        if (SameCode(up->stResCode, stRes) && up->u8Method == stSub.u8Method &&
            up->u16AlarmType == stSub.u16AlarmType) {
            // Leaving the loop at once is required: DropSub removes the element the loop stands
            // on. One match is enough, as this check runs before each insertion and so keeps
            // filters unique.
            DropSub(up.get());
            break;
        }
    // Checked after the replacement above, so taking over an existing filter still works when the
    // table is full. The 503 makes DIM_NM_ProcSubscribe add a retry time to its answer.
    if (g_lstSubs.size() >= static_cast<size_t>(DIM_NM_SUBS_PER_SOURCE) * DIM_AM_TableSize()) {
        SGS_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Too many alarm subscriptions (%zu).", g_lstSubs.size());
        return 503;
    }
    auto up = std::make_unique<DIM_NM_ALARM_SUB_S>();
    up->u32Did = u32Did;
    (void)BP_snprintf(up->szEventPkg, sizeof(up->szEventPkg), "%s", pszEvent);
    up->u32Key = g_u32SubKey++;
    up->stResCode = stRes;
    up->u8Method = stSub.u8Method;
    up->u16AlarmType = stSub.u16AlarmType;
    // The timer is started before the entry is listed. If it fails, the local pointer frees the
    // entry and the list was never touched.
    if (StartExpiry(u32Expires, SubAlarmTimeCallBack, up->u32Key, &up->u32Timer) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start sub alarm timer.");
        return 500;
    }
    g_lstSubs.push_front(std::move(up));
    return 200;
}

/* ---- NOTIFY ---- */

/* The local alarm type of an alarm NOTIFY from the event's minor bits. */
bool AlarmTypeOfMinor(uint32_t u32Minor, uint16_t *pu16Type)
{
    // The table order is the priority, as the first matching bit decides. Minor 0x3 gives type 2,
    // because 0x2 stands before 0x1; minor 0xA0000 gives 6, because 0x20000 stands before 0x80000.
    static const struct {
        uint32_t u32Bit;
        uint16_t u16Type;
    } s_ast[] = {{0x2, 2}, {0x1, 1}, {0x20000, 6}, {0x80000, 8}, {0x40000, 7},
                 {0x8000, 5}, {0x8, 4}, {0x4000, 411}, {0x200, 403}};
    for (const auto &st : s_ast)
        if ((u32Minor & st.u32Bit) != 0) {
            *pu16Type = st.u16Type;
            return true;
        }
    // Without a known bit the output stays untouched, and SendSimpleNotifyMsg refuses to send the
    // alarm.
    return false;
}

/* Adds one IE to a NOTIFY; a failure is logged with that IE's own text. */
bool AddNotifyIe(uint32_t u32Type, const void *pvValue, size_t ulLen, SAI_MSG_HEAD_S *pstReq, const char *pszFail)
{
    if (SAI_AddIE(u32Type, pvValue, static_cast<uint32_t>(ulLen), 4096, pstReq) == BP_OK)
        return true;
    SGS_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "%s", pszFail);
    return false;
}

// Sends a NOTIFY that names a device and an event but carries no catalog item. With pstSub it goes
// to that alarm subscriber, without it to the catalog subscriber. The block joins g_lstNM at the
// very end, so each early return frees it through the local pointer and leaves the queue alone.
uint32_t SendSimpleNotifyMsg(const VMP_RES_CODE_S &stRes, uint32_t u32NotifyType, uint32_t u32Origin,
                             const char *pszDeviceID, const DIM_NM_ALARM_SUB_S *pstSub, uint32_t u32Minor)
{
    if (u32NotifyType == kNotifyAlarm && pstSub == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Sub info NULL when notify type is %u", u32NotifyType);
        return BP_E_PARAM;
    }
    // Without pstSub the type stays 0 and u32Minor is not looked at. That is why catalog callers
    // can pass values such as 0xFFFFFFFF for it.
    uint16_t u16AlarmType = 0;
    if (pstSub != nullptr && !AlarmTypeOfMinor(u32Minor, &u16AlarmType)) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid EvTypeMinor %u", u32Minor);
        return BP_E_PARAM;
    }
    auto up = std::make_unique<DIM_NM_CCB_S>();
    up->u32CcbIdx = DIM_NextCcbIdx();
    up->u8ChanIdx = stRes.u8ChlID;
    up->u8ResType = stRes.u8ResType;
    up->u8DevType = stRes.u8DevType;
    up->u8Mapping = stRes.u8MappingChlIndex;
    up->u32Origin = u32Origin;
    up->u32EvTypeMinor = u32NotifyType;
    up->u8Alarm = u32NotifyType == kNotifyAlarm ? 1 : 0;
    (void)BP_snprintf(up->szDeviceID, sizeof(up->szDeviceID), "%s", pszDeviceID);
    PTM_SIP_ADDR_S stPair{};
    uint32_t u32Ret = DIM_GetMessageHead(&stPair, false);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Get Msg Head info err, err is %u %u.", u32Ret, 0u);
        return u32Ret;
    }
    std::vector<uint32_t> vecReq(1024, 0);
    auto *pstReq = reinterpret_cast<SAI_MSG_HEAD_S *>(vecReq.data());
    const uint32_t u32Did = pstSub != nullptr ? pstSub->u32Did : g_stCat.u32SubId;
    // The block index shares this word with SGS_CTLID_NM, so only its low 24 bits go in. It is how
    // the answer is tied to its block in DIM_NM_SAIMsgRspProc.
    SAI_CreatMsgHeader(SGS_CTRL_GetSIPHandle(), SGS_CTLID_NM | (up->u32CcbIdx & 0xFFFFFFu), 0xFFFFFFFFu, 0xFFFFFFFFu,
                       u32Did, 0xFFFFFFFFu, 255, SAI_MSG_NOTIFY, pstReq);
    PTM_NOTIFY_BODY_S stBody{};
    stBody.u32SN = up->u32CcbIdx;
    memcpy(stBody.szDeviceID, up->szDeviceID, sizeof(stBody.szDeviceID));
    stBody.u32Event = u32NotifyType;
    stBody.u16AlarmType = u16AlarmType;
    SAI_IE_EVENT_S stEvent{};
    const char *pszPkg = pstSub != nullptr ? pstSub->szEventPkg : g_stCat.aucEventPkg;
    stEvent.u32Len = SAI_SetText(stEvent.szEvent, sizeof(stEvent.szEvent), pszPkg);
    if (!AddNotifyIe(IE_TYPE_NOTIFY_BODY, &stBody, sizeof(stBody), pstReq, "Add Notify Basic Info IE failed"))
        return SAI_ERR_ADD_IE;
    if (!AddNotifyIe(IE_TYPE_SIP_ADDR, &stPair, sizeof(stPair), pstReq, "Add Dev Head IE failed"))
        return SAI_ERR_ADD_IE;
    if (!AddNotifyIe(SAI_IE_TYPE_EVENT, &stEvent, sizeof(stEvent), pstReq, "Add Evnet IE failed"))
        return SAI_ERR_ADD_IE;
    SAI_MSG_HEAD_S *pstOut = nullptr;
    if ((u32Ret = PTM_NotifyMsgXMLEncSG2GB(pstReq, &pstOut)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Trans notify msg failed. err is %u", u32Ret);
        return u32Ret;
    }
    const uint32_t u32Sent = SA_SipMsgSend(pstOut);
    BP_MEM_FreeEx(&pstOut, __FILE__, __LINE__);
    if (u32Sent != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Sent, "Failed to Send msg. err is %u, ResGBCode is %s", u32Sent, up->szDeviceID);
    SGS_LOG(BP_LOG_NOTICE, 0, "Event sended.Notify type:%u.", u32NotifyType);
    /* a failed send still waits: the catalog queue moves on at its end */
    if ((u32Ret = DIM_StartTimer(DIM_NM_WAIT_MS, NotifyMsgTimeCallBack, up->u32CcbIdx, &up->u32Timer)) != BP_OK) {
        // A block without a timer would wait for ever if no answer came, and a catalog one would
        // hold up the queue. It is therefore not listed, although the message has gone out.
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to __SGS_NM_Start_Timer. err is %u", u32Ret);
        return u32Ret;
    }
    g_lstNM.push_back(std::move(up));
    return BP_OK;
}

// An alarm passes when source, method and type all agree, with 0 in the filter standing for any
// value. A filter of method 5 and type 0 takes (5, 2) and (5, 6) but not (2, 5).
bool SubMatches(const DIM_NM_ALARM_SUB_S &st, const VMP_RES_CODE_S &stRes, uint8_t u8Method, uint16_t u16GbType)
{
    if (st.stResCode.u8ResType != kNmResDevice && !SameCode(st.stResCode, stRes))
        return false;
    return (st.u8Method == 0 || st.u8Method == u8Method) && (st.u16AlarmType == 0 || st.u16AlarmType == u16GbType);
}

/* ---- catalog changes ---- */

constexpr uint32_t kNoNotify = 105;
// Upper bound on the changes kept while the subscriber is slow to answer. Enqueue refuses newer
// ones beyond it.
constexpr size_t kQueueMax = 1024;

/* The channel a status event (ON, OFF, VLOST, video back) is about; 0 for
 * every other event (those are never merged). */
uint8_t StatusChannel(uint32_t u32Major, uint32_t u32Minor, const std::vector<uint8_t> &vecData)
{
    VMP_RES_CODE_S stRes{};
    // 0xCC0 is 0x40, 0x80, 0x400 and 0x800 together, the four status bits. 0x100 is the DEL bit
    // and excludes the event: 0x80 yields its channel, 0x180 yields 0. A removal is thus neither
    // replaced by a later status nor replaces an earlier one.
    if (u32Major == 1 && (u32Minor & 0xCC0u) != 0 && (u32Minor & 0x100u) == 0 && vecData.size() >= sizeof(stRes)) {
        memcpy(&stRes, vecData.data(), sizeof(stRes));
        return stRes.u8ChlID;
    }
    if (u32Major == 0 && vecData.size() >= sizeof(CORE_ALARM_EVENT_DATA_S)) {
        CORE_ALARM_EVENT_DATA_S st{};
        memcpy(&st, vecData.data(), sizeof(st));
        return st.stReport.stResCode.u8ChlID;
    }
    return 0;
}

/* Whether a VLOST or its end is worth telling: only for a channel online. */
bool JudgeMsgIsSend(const VMP_RES_CODE_S &stRes, uint32_t u32Type)
{
    // Types other than the start (3) and end (4) of a video loss pass without asking for the
    // channel's state.
    if (u32Type != 3 && u32Type != 4)
        return true;
    RM_CHL_INFO_S stInfo{};
    stInfo.stResCode = stRes;
    const uint32_t u32Ret = RM_GetChlInfo(&stInfo);
    // If the state cannot be read, the event counts as not worth telling. The caller then returns
    // kNoNotify, and the event is not tried again.
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Falied to get chl stat from rm, u32Ret(%u)", u32Ret);
        return false;
    }
    return stInfo.u8Valid == 1 && stInfo.u8Online == 1;
}

/* The item of a detail NOTIFY from a channel record as an event carries it. */
void FillEventItem(const VMP_CHL_ENTRY_S &stRec, const char *pszCode, const CFG_GB_DOMAIN_S &stConf,
                   PTM_CATALOG_ITEM_S *pst)
{
    (void)BP_snprintf(pst->szItemID, sizeof(pst->szItemID), "%s", pszCode);
    (void)BP_snprintf(pst->szName, sizeof(pst->szName), "%.63s", stRec.szChlName);
    (void)BP_snprintf(pst->szManufacturer, sizeof(pst->szManufacturer), "%.31s", stRec.szText1);
    (void)BP_snprintf(pst->szOwner, sizeof(pst->szOwner), "%.31s", stRec.szText1);
    (void)BP_snprintf(pst->szModel, sizeof(pst->szModel), "%.31s", stRec.szText2);
    (void)BP_snprintf(pst->szCivilCode, sizeof(pst->szCivilCode), "%.11s", stConf.szCivilCode);
    // Zeroed so that the address becomes empty text if the conversion writes nothing.
    char szAddr[48] = {};
    (void)BP_inet_ntop(&stRec.stAddr, szAddr, sizeof(szAddr));
    (void)BP_snprintf(pst->szAddress, sizeof(pst->szAddress), "%s", szAddr);
    pst->u32RegisterWay = 1;
    pst->u8Status = stRec.u8State;
    pst->u8ResNum = stRec.u8StreamNum;
}

/* The fuller item of an answered detail query (an ADD of a new code, an
 * UPDATE of a position). The platform's password never goes in it. */
uint32_t FillNotifyBodyInfo(const VMP_CHL_ENTRY_S &stRec, const DIM_NM_CCB_S &stCB, PTM_CATALOG_ITEM_S *pst,
                            uint32_t u32Total = 1)
{
    CFG_GB_DOMAIN_S stConf{};
    uint32_t u32Ret = PTM_CONF_GetGBBasicInfo(&stConf);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get basic info, err is %u.", u32Ret);
        return u32Ret;
    }
    const VMP_RES_CODE_S &stRes = stRec.stResCode;
    // Starts zeroed and may stay so: for an alarm input that is not on a camera nothing is loaded,
    // and latitude and longitude then go out as 0.
    GB_CAM_CODE_S stCam{};
    std::string strCode;
    if (stRes.u8ResType == kNmResVideo) {
        if ((u32Ret = PTM_CONF_GetCamGBInfoByChnID(stRes.u8ChlID, &stCam)) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to load config of domain info.");
            return u32Ret;
        }
        strCode.assign(stCam.szCode, strnlen(stCam.szCode, sizeof(stCam.szCode)));
    } else if (stRes.u8ResType == kNmResAlarmIn) {
        /* the item is the input itself; its place is that of the camera
         * carrying it */
        GB_ALARM_IN_CODE_S stIn{};
        if ((u32Ret = PTM_CONF_GetAlarmInputGBInfoByChnID(stRes.u8ChlID, stRes.u8MappingChlIndex, stRes.u8DevType,
                                                          &stIn)) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get alarm input gb info of chl [%u].", stRes.u8ChlID);
            return u32Ret;
        }
        strCode.assign(stIn.szCode, strnlen(stIn.szCode, sizeof(stIn.szCode)));
        // For device type 17 the mapping index is the channel of the camera carrying the input.
        // The result is ignored because only the position depends on it, and the input can be
        // reported without one.
        if (stRes.u8DevType == 17)
            (void)PTM_CONF_GetCamGBInfoByChnID(stRes.u8MappingChlIndex, &stCam);
    } else {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource type of [%u].", stRes.u8ResType);
        return BP_E_PARAM;
    }
    FillEventItem(stRec, strCode.c_str(), stConf, pst);
    // Replaces the name FillEventItem has just copied, so it must come after that call. Input 2 of
    // the camera on channel 5 becomes "D5<-2"; input 3 of any other device type becomes "A<-3".
    if (stRes.u8ResType == kNmResAlarmIn) {
        if (stRes.u8DevType == 17)
            (void)BP_snprintf(pst->szName, sizeof(pst->szName), "D%u<-%u", stRes.u8MappingChlIndex, stRes.u8ChlID);
        else
            (void)BP_snprintf(pst->szName, sizeof(pst->szName), "A<-%u", stRes.u8ChlID);
    }
    pst->u32SN = stCB.u32CcbIdx;
    (void)BP_snprintf(pst->szDeviceID, sizeof(pst->szDeviceID), "%.47s", strCode.c_str());
    // The total covers the whole report while the list number covers this message. Three problem
    // channels give three NOTIFYs, each with a total of 3 and one item.
    pst->u32SumNum = u32Total;
    pst->u32ListNum = 1;
    (void)BP_snprintf(pst->szParentID, sizeof(pst->szParentID), "%s", stConf.szDeviceId);
    pst->u32CertNum = 1;
    pst->u32ErrCode = 400;
    pst->u16Port = stConf.u16ServerPort;
    pst->u8PTZType = stRec.u8Mark;
    pst->dLatitude = stCam.dLatitude;
    pst->dLongitude = stCam.dLongitude;
    return BP_OK;
}

/* Sends the detail NOTIFY of a block (its timer restarts). */
/* bAnswered: the NOTIFY of a query's answer (its encoder failures have
 * lines of their own), else of an event's record. */
uint32_t SendDetail(DIM_NM_CCB_S *pstCB, const PTM_CATALOG_ITEM_S &stItem, bool bAnswered)
{
    // Failures are returned with the block still listed, and the callers delete it. They differ in
    // whether the queue may run then, which this function cannot know.
    PTM_SIP_ADDR_S stPair{};
    uint32_t u32Ret = DIM_GetMessageHead(&stPair, false);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Get Msg Head info err!");
        return u32Ret;
    }
    std::vector<uint32_t> vecReq(1024, 0);
    auto *pstReq = reinterpret_cast<SAI_MSG_HEAD_S *>(vecReq.data());
    SAI_CreatMsgHeader(SGS_CTRL_GetSIPHandle(), SGS_CTLID_NM | (pstCB->u32CcbIdx & 0xFFFFFFu), 0xFFFFFFFFu,
                       0xFFFFFFFFu, g_stCat.u32SubId, 0xFFFFFFFFu, 255, SAI_MSG_NOTIFY, pstReq);
    PTM_NOTIFY_BODY_S stBody{};
    stBody.u32SN = pstCB->u32CcbIdx;
    memcpy(stBody.szDeviceID, pstCB->szDeviceID, sizeof(stBody.szDeviceID));
    // The notify type kept in the block, 5 for ADD or 6 for UPDATE, so the answer to a query is
    // sent as the kind of change that caused the query.
    stBody.u32Event = pstCB->u32EvTypeMinor;
    SAI_IE_EVENT_S stEvent{};
    stEvent.u32Len = SAI_SetText(stEvent.szEvent, sizeof(stEvent.szEvent), g_stCat.aucEventPkg);
    if (!AddNotifyIe(IE_TYPE_NOTIFY_BODY, &stBody, sizeof(stBody), pstReq, "Add Notify Basic Info IE failed"))
        return SAI_ERR_ADD_IE;
    if (!AddNotifyIe(IE_TYPE_CATALOG_ITEM, &stItem, sizeof(stItem), pstReq, "Add Catalog Info IE failed"))
        return SAI_ERR_ADD_IE;
    if (!AddNotifyIe(IE_TYPE_SIP_ADDR, &stPair, sizeof(stPair), pstReq, "Add Dev Head IE failed"))
        return SAI_ERR_ADD_IE;
    if (!AddNotifyIe(SAI_IE_TYPE_EVENT, &stEvent, sizeof(stEvent), pstReq, "Add Evnet IE failed"))
        return SAI_ERR_ADD_IE;
    SAI_MSG_HEAD_S *pstOut = nullptr;
    if ((u32Ret = PTM_NotifyMsgXMLEncSG2GBV2(pstReq, &pstOut)) != BP_OK) {
        /* an event's record, or the answered record of an alarm input
         * ("conf") or of a channel ("rm") */
        if (!bAnswered)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Trans notify msg to GB failed. err is %u", u32Ret);
        else if (pstCB->u8ResType == kNmResAlarmIn)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Encode msg body failed. err is %u", u32Ret);
        else
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Trans video chl notify msg to GB failed. err is %u", u32Ret);
        return u32Ret;
    }
    u32Ret = SA_SipMsgSend(pstOut);
    BP_MEM_FreeEx(&pstOut, __FILE__, __LINE__);
    // Unlike in SendSimpleNotifyMsg, a failed send is handed back. The caller then drops the block
    // at once instead of waiting for its timer.
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send msg. err is %u", u32Ret);
        return u32Ret;
    }
    // From now on a SIP answer is expected. DIM_NM_SAIMsgRspProc turns away blocks that still have
    // this flag set.
    pstCB->bQuery = false;
    StopNmTimer(&pstCB->u32Timer);
    if ((u32Ret = DIM_StartTimer(DIM_NM_WAIT_MS, NotifyMsgTimeCallBack, pstCB->u32CcbIdx, &pstCB->u32Timer)) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to __SGS_NM_Start_Timer. err is %u", u32Ret);
    return u32Ret;
}

// Lists the block straight away, so CatalogInFlight is true from here on. It has no timer yet: the
// caller must start one or delete the block, or the queue stands still. The pointer stays valid
// while the list changes, as the list holds the blocks through unique_ptr.
DIM_NM_CCB_S *NewCatalogCB(const VMP_RES_CODE_S &stRes, uint32_t u32Type, const char *pszCode)
{
    auto up = std::make_unique<DIM_NM_CCB_S>();
    up->u32CcbIdx = DIM_NextCcbIdx();
    up->u8ChanIdx = stRes.u8ChlID;
    up->u8ResType = stRes.u8ResType;
    up->u8DevType = stRes.u8DevType;
    up->u8Mapping = stRes.u8MappingChlIndex;
    up->u32EvTypeMinor = u32Type;
    (void)BP_snprintf(up->szDeviceID, sizeof(up->szDeviceID), "%.47s", pszCode);
    g_lstNM.push_back(std::move(up));
    return g_lstNM.back().get();
}

/* ADD or UPDATE of an event's channel record. */
uint32_t SendDetailNotifyMsg(const VMP_CHL_ENTRY_S &stRec, const char *pszCode, uint32_t u32Type)
{
    CFG_GB_DOMAIN_S stConf{};
    uint32_t u32Ret = PTM_CONF_GetGBBasicInfo(&stConf);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Get Basic GB Info failed. err is %u", u32Ret);
        return u32Ret;
    }
    PTM_CATALOG_ITEM_S stItem{};
    FillEventItem(stRec, pszCode, stConf, &stItem);
    DIM_NM_CCB_S *pstCB = NewCatalogCB(stRec.stResCode, u32Type, pszCode);
    // The queue is not run from here. This is reached from EventMsgProc, and when WorkQueue is the
    // caller its loop takes the next change by itself.
    if ((u32Ret = SendDetail(pstCB, stItem, false)) != BP_OK)
        DelNmCB(pstCB, false);
    return u32Ret;
}

/* Encodes a detail query the caller made (fnFill sets its IEs), sends it
 * to its module and keeps a query block waiting for the answer, whose
 * NOTIFY the block then sends. */
/* The lines of a detail query's failures: creation (no argument), then
 * encoding, the module and the send (each format takes the error, or
 * nothing). */
struct QRY_TEXTS_S {
    const char *pszCreate;
    const char *pszEncode;
    const char *pszNoModule;
    const char *pszSend;
};
const QRY_TEXTS_S g_stChlDetailTexts = {"VMP_CreateGetChlDetailInfoMsg Enable failed",
                                        "Qry Alarm info of catalog VMP_Encode_Req failed, err is %u.",
                                        "Fail to get conf module id, err is %u.", "Failed to send msg, err is %u."};
const QRY_TEXTS_S g_stAlarmInDetailTexts = {"VMP_CreateGetAlarmInInfoMsg Enable failed",
                                            "Qry Alarm info of catalog VMP_Encode_Req failed.",
                                            "Fail to get conf module id.", "Failed to send msg."};

// Takes ownership of pstObj, which may be null if its creation failed. The block is made only once
// encoding has succeeded, so the earlier failures have nothing to take back; the later ones delete
// it without running the queue.
template <class T, class F>
uint32_t SendDetailQuery(T *pstObj, const QRY_TEXTS_S &stTexts, F fnFill, uint16_t u16Cmd, const char *pszMod,
                         const VMP_RES_CODE_S &stRes, const char *pszCode, uint32_t u32Type)
{
    VMP_OBJ_PTR<T> up(pstObj);
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "%s", stTexts.pszCreate);
        return BP_E_NOMEM;
    }
    uint32_t u32Ret = VMP_Encode_Req(up.get());
    if (u32Ret != BP_OK) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        SGS_LOG(BP_LOG_ERROR, u32Ret, stTexts.pszEncode, u32Ret); /* the query's own line */
#pragma GCC diagnostic pop
        // The request is released by hand on this path, and the pointer is cleared below so that
        // the freed message is not reached through the object.
        if (up->pstReqMsg != nullptr)
            BP_FreeMsgData(up->pstReqMsg);
        up->pstReqMsg = nullptr;
        return u32Ret;
    }
    fnFill(up.get());
    DIM_NM_CCB_S *pstCB = NewCatalogCB(stRes, u32Type, pszCode);
    // Marks the block as waiting for a module and not for the SIP peer. AnsweredQuery accepts a
    // block only with this flag set. It is set before the send so that it is in place whenever the
    // answer comes.
    pstCB->bQuery = true;
    if ((u32Ret = DIM_SendVmp(up.get(), u16Cmd, pszMod, pstCB->u32CcbIdx, stTexts.pszNoModule, stTexts.pszSend)) !=
        BP_OK) {
        DelNmCB(pstCB, false);
        return u32Ret;
    }
    // Without a timer, a module that stays silent would keep the catalog queue blocked. The block
    // is therefore deleted if none can be started, and a late answer then finds no block.
    if ((u32Ret = DIM_StartTimer(DIM_NM_WAIT_MS, NotifyMsgTimeCallBack, pstCB->u32CcbIdx, &pstCB->u32Timer)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to __SGS_NM_Start_Timer. err is %u", u32Ret);
        DelNmCB(pstCB, false);
        return u32Ret;
    }
    return BP_OK;
}

/* A detail query for a channel's record ("rm", 762) or an alarm input's
 * name ("conf", 763). */
uint32_t QryDevInfo(const VMP_RES_CODE_S &stRes, const char *pszCode, uint32_t u32Type)
{
    // The two kinds of resource differ in message, module and the IEs to set; the rest is shared
    // by SendDetailQuery. The lambdas capture by reference, which holds because they run before
    // that call returns.
    if (stRes.u8ResType == kNmResAlarmIn)
        return SendDetailQuery(
            VMP_CreateGetAlarmInInfoMsg(SGS_DIM_ModId(), nullptr, nullptr), g_stAlarmInDetailTexts,
            [&](VMP_GET_ALARM_IN_INFO_MSG_S *pstMsg) {
                *pstMsg->stUserLog.Body() = VMP_USER_LOG_INFO_S{};
                pstMsg->stUserLog.Body()->u32LoginID = 0xFFFFFFFFu;
                *pstMsg->stResCode.Body() = stRes;
            },
            VMP_MSG_GET_ALARM_IN_INFO, "conf", stRes, pszCode, u32Type);
    if (stRes.u8ResType != kNmResVideo) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "No detail query for resource type %u.", stRes.u8ResType);
        return BP_E_PARAM;
    }
    return SendDetailQuery(
        VMP_CreateGetChlDetailInfoMsg(SGS_DIM_ModId(), nullptr, nullptr), g_stChlDetailTexts,
        [&](VMP_GET_CHL_DETAIL_INFO_MSG_S *pstMsg) { *pstMsg->stResCode.Body() = stRes; },
        VMP_MSG_GET_CHL_DETAIL_INFO, "rm", stRes, pszCode, u32Type);
}

/* One event; 0 when a NOTIFY (or its detail query) is now in flight,
 * kNoNotify when the event needs none, else the failure. */
uint32_t NotifyMsgProc(uint32_t u32Major, uint32_t u32Minor, const std::vector<uint8_t> &vecData)
{
    // Turns an event into a notify type and a resource, then sends. Major 1 carries a resource
    // code, major 0 an alarm report, and the GB configuration events a full channel record. The
    // last kind can be sent as a detail NOTIFY without a query and returns from its own branch.
    if (g_stCat.bIsSubscribe == 0) {
        SGS_LOG(BP_LOG_DETAIL, 0, "Subscribe is not on!");
        return kNoNotify;
    }
    VMP_RES_CODE_S stRes{};
    uint32_t u32Type = 0xFFFFFFFFu;
    if (u32Major == 1) {
        static const struct {
            uint32_t u32Bit;
            uint32_t u32Type;
        } s_ast[] = {{0x40, 0}, {0x80, 1}, {0x100, 2}, {0x400, 3}, {0x800, 4}};
        // The first table row whose bit is set wins, as the type is taken only while it is still
        // the 0xFFFFFFFF marker. Minor 0x140 gives type 0 from 0x40, not type 2 from 0x100.
        for (const auto &st : s_ast)
            if ((u32Minor & st.u32Bit) != 0 && u32Type == 0xFFFFFFFFu)
                u32Type = st.u32Type;
        if (u32Type == 0xFFFFFFFFu || vecData.size() < sizeof(stRes))
            return kNoNotify;
        memcpy(&stRes, vecData.data(), sizeof(stRes));
    } else if (u32Major == 0) {
        CORE_ALARM_EVENT_DATA_S st{};
        if ((u32Minor & 0x2u) == 0 || vecData.size() < sizeof(st))
            return kNoNotify;
        memcpy(&st, vecData.data(), sizeof(st));
        stRes = st.stReport.stResCode;
        // The end of an alarm has the number of its start plus ALARM_TYPE_END_OFFSET. Only the
        // start and end of a video loss concern the catalog; alarm subscribers are served by
        // DIM_NM_AlarmEventPreProc.
        if (st.stReport.u16AlarmType == ALARM_TYPE_VIDEO_LOSS)
            u32Type = 3;
        else if (st.stReport.u16AlarmType == ALARM_TYPE_VIDEO_LOSS + ALARM_TYPE_END_OFFSET)
            u32Type = 4;
        else
            return kNoNotify;
    } else if (u32Major == EVENT_TYPE_MAJOR_GB_CONF) {
        VMP_CHL_ENTRY_S stRec{};
        if ((u32Minor & 0x180u) == 0 || vecData.size() < 4 + sizeof(stRec))
            return kNoNotify;
        // The record starts 4 bytes into the data, which the size check above includes. It is
        // copied out because a byte vector gives no promise of alignment for the structure.
        memcpy(&stRec, vecData.data() + 4, sizeof(stRec));
        char szCode[48] = {};
        uint32_t u32Ret = PTM_CONF_GetCamGBCodeByChnID(stRec.stResCode.u8ChlID, szCode);
        if (u32Ret != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Get Channel GB Code failed. err is %u", u32Ret);
            return u32Ret;
        }
        // 0x80 gives ADD (5) and 0x100 alone gives UPDATE (6). With both bits set it is an ADD.
        if ((u32Ret = SendDetailNotifyMsg(stRec, szCode, (u32Minor & 0x80u) != 0 ? 5 : 6)) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Encode msg body failed. err is %u", u32Ret);
        return u32Ret;
    } else {
        return kNoNotify;
    }
    if (!JudgeMsgIsSend(stRes, u32Type)) {
        SGS_LOG(BP_LOG_DETAIL, 0, "The event does not need be send.");
        return kNoNotify;
    }
    char szCode[48] = {};
    uint32_t u32Ret = PTM_CONF_GetCamGBCodeByChnID(stRes.u8ChlID, szCode);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Get Channel GB Code failed. err is %u", u32Ret);
        return u32Ret;
    }
    // Origin 1 keeps a DEL sent from here apart from the DEL of a changed code: its answer brings
    // no ADD.
    if ((u32Ret = SendSimpleNotifyMsg(stRes, u32Type, 1, szCode, nullptr, u32Minor)) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Encode msg body failed. err is %u", u32Ret);
    return u32Ret;
}

/* A changed code: DEL of the old one (its answer brings the ADD of the new
 * one); equal codes (a position change): UPDATE after a detail query. */
uint32_t DeviceIdChangeNotifyMsgProc(const std::vector<uint8_t> &vecData)
{
    if (g_stCat.bIsSubscribe == 0) {
        SGS_LOG(BP_LOG_DETAIL, 0, "Subscribe is not on!");
        return kNoNotify;
    }
    SGS_GB_CONF_NOTIFY_INFO_S stInfo{};
    if (vecData.size() < sizeof(stInfo)) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "pstGbConfNotifyInfo is NULL");
        return BP_E_PARAM;
    }
    memcpy(&stInfo, vecData.data(), sizeof(stInfo));
    // Both codes are terminated before strcmp reads them.
    stInfo.szOldCode[sizeof(stInfo.szOldCode) - 1] = '\0';
    stInfo.szNewCode[sizeof(stInfo.szNewCode) - 1] = '\0';
    // With old code A and new code B, the DEL goes out for A with origin 0, and B is not stored.
    // When the answer comes, ProcConfChangeResp reads the code from the configuration, so a
    // further change made in between is covered too.
    uint32_t u32Ret;
    if (strcmp(stInfo.szOldCode, stInfo.szNewCode) != 0)
        u32Ret = SendSimpleNotifyMsg(stInfo.stResCode, 2, 0, stInfo.szOldCode, nullptr, 0xFFFFFFFFu);
    else
        u32Ret = QryDevInfo(stInfo.stResCode, stInfo.szNewCode, 6);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Encode msg body failed. err is %u", u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc Gb Conf Change Notify Msg[Newcode:%s, Oldcode:%s]. err is %u",
                stInfo.szNewCode, stInfo.szOldCode, u32Ret);
    }
    return u32Ret;
}

uint32_t EventMsgProc(uint32_t u32Major, uint32_t u32Minor, const std::vector<uint8_t> &vecData)
{
    // The masks are the sums of the bits NotifyMsgProc handles: 0xDC0 is 0x40, 0x80, 0x100, 0x400
    // and 0x800, and 0x180 is 0x80 and 0x100. A bit added to its table has to be added here as
    // well, or the event ends as kNoNotify.
    if ((u32Major == EVENT_TYPE_MAJOR_GB_CONF && (u32Minor & 0x180u) != 0) ||
        (u32Major == 1 && (u32Minor & 0xDC0u) != 0) || (u32Major == 0 && (u32Minor & 0x2u) != 0)) {
        const uint32_t u32Ret = NotifyMsgProc(u32Major, u32Minor, vecData);
        if (u32Ret != BP_OK && u32Ret != kNoNotify)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc alarm event Msg. err is %u", u32Ret);
        return u32Ret;
    }
    if (u32Major == EVENT_TYPE_MAJOR_GB_CONF && (u32Minor & 0x9u) != 0)
        return DeviceIdChangeNotifyMsgProc(vecData);
    return kNoNotify;
}

/* Works on queued changes until one is in flight or none is left; without
 * a catalog subscription the queue is dropped. bAfterAlarm: the block that
 * ended was an alarm NOTIFY's (its failures have a line of their own). */
void WorkQueue(bool bAfterAlarm)
{
    // Loops because an event may need no NOTIFY or may fail, which leaves nothing in flight and
    // nobody to wake the queue later. It stops as soon as one event has produced a block.
    while (!g_lstEvents.empty() && !CatalogInFlight()) {
        if (g_stCat.bIsSubscribe == 0) {
            g_lstEvents.clear();
            break;
        }
        // Taken off the queue before it is processed, so a change that fails is logged and skipped
        // instead of being tried again for ever.
        const DIM_NM_EVENT_CB_S st = std::move(g_lstEvents.front());
        g_lstEvents.pop_front();
        // A removed input is told as DEL (2) with origin 1, so no ADD follows. The last argument
        // has no effect without an alarm subscription.
        const uint32_t u32Ret = st.bInputDel ? SendSimpleNotifyMsg(st.stRes, 2, 1, st.szCode, nullptr, 0x100)
                                             : EventMsgProc(st.u32Major, st.u32Minor, st.vecData);
        if (u32Ret != BP_OK && u32Ret != kNoNotify)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc event Msg In List.");
        if (u32Ret != BP_OK && u32Ret != kNoNotify && bAfterAlarm)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Proc Event msg in list fail.");
        else if (u32Ret != BP_OK && u32Ret != kNoNotify)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Proc Event msg in list fail. err is %u", u32Ret);
    }
    g_stCat.bHasEventMsg = !g_lstEvents.empty() || CatalogInFlight() ? 1 : 0;
}

/* After the platform answered the DEL of a changed code: the ADD of the
 * code the object has now. */
uint32_t ProcConfChangeResp(const DIM_NM_CCB_S &stCB)
{
    VMP_RES_CODE_S stRes{};
    char szCode[48] = {};
    uint32_t u32Ret;
    // The resource is rebuilt from what the block remembered, while the code is read fresh from
    // the configuration.
    if (stCB.u8ResType == kNmResVideo) {
        CORE_GetChlResCode(stCB.u8ChanIdx, &stRes);
        if ((u32Ret = PTM_CONF_GetCamGBCodeByChnID(stCB.u8ChanIdx, szCode)) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Get Channel GB Code failed. err is %u", u32Ret);
            return u32Ret;
        }
    } else if (stCB.u8ResType == kNmResAlarmIn) {
        stRes.u8DevType = stCB.u8DevType;
        stRes.u8MappingChlIndex = stCB.u8Mapping;
        stRes.u8ResType = kNmResAlarmIn;
        stRes.u8ChlID = stCB.u8ChanIdx;
        if ((u32Ret = PTM_CONF_GetAlarmInputGBCodeByChnID(stCB.u8ChanIdx, stCB.u8Mapping, stCB.u8DevType, szCode)) !=
            BP_OK) {
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get alarm in Gb code, err is %u.", u32Ret);
            return u32Ret;
        }
    } else {
        return BP_E_PARAM;
    }
    // Type 5 is ADD. It needs a catalog item, so it goes through a detail query, and the NOTIFY
    // follows when the module answers.
    if ((u32Ret = QryDevInfo(stRes, szCode, 5)) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Encode msg body failed. err is %u", u32Ret);
    return u32Ret;
}

/* The next record of the problem-channel list; the block goes after the
 * last one, or at once when a record cannot go out. */
uint32_t SendUnusualIPCListSAIMsg(DIM_NM_CCB_S *pstCB)
{
    // Called once when the list arrives and again for each 2xx. With two records the calls send
    // record 0, then record 1, and the third one ends the block. The block may be gone on return,
    // with BP_OK as well, so callers must not use it afterwards.
    if (pstCB->u32Sent >= pstCB->vecRecs.size()) {
        SGS_LOG(BP_LOG_NOTICE, 0, "Msg Send over.");
        DelNmCB(pstCB);
        return BP_OK;
    }
    const VMP_CHL_ENTRY_S &stRec = pstCB->vecRecs[pstCB->u32Sent];
    PTM_CATALOG_ITEM_S stItem{};
    uint32_t u32Ret = FillNotifyBodyInfo(stRec, *pstCB, &stItem, static_cast<uint32_t>(pstCB->vecRecs.size()));
    // Later steps run only while u32Ret is BP_OK, so each failure falls through to the one DelNmCB
    // at the end.
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fill msg body failed. err is %u", u32Ret);
    PTM_SIP_ADDR_S stPair{};
    if (u32Ret == BP_OK)
        u32Ret = DIM_GetMessageHead(&stPair, false);
    SAI_MSG_HEAD_S *pstOut = nullptr;
    if (u32Ret == BP_OK) {
        std::vector<uint32_t> vecReq(1024, 0);
        auto *pstReq = reinterpret_cast<SAI_MSG_HEAD_S *>(vecReq.data());
        SAI_CreatMsgHeader(SGS_CTRL_GetSIPHandle(), SGS_CTLID_NM | (pstCB->u32CcbIdx & 0xFFFFFFu), 0xFFFFFFFFu,
                           0xFFFFFFFFu, g_stCat.u32SubId, 0xFFFFFFFFu, 255, SAI_MSG_NOTIFY, pstReq);
        SAI_IE_EVENT_S stEvent{};
        stEvent.u32Len = SAI_SetText(stEvent.szEvent, sizeof(stEvent.szEvent), g_stCat.aucEventPkg);
        if (SAI_AddIE(IE_TYPE_CATALOG_ITEM, &stItem, sizeof(stItem), 4096, pstReq) != BP_OK ||
            SAI_AddIE(IE_TYPE_SIP_ADDR, &stPair, sizeof(stPair), 4096, pstReq) != BP_OK ||
            SAI_AddIE(SAI_IE_TYPE_EVENT, &stEvent, sizeof(stEvent), 4096, pstReq) != BP_OK)
            u32Ret = SAI_ERR_ADD_IE;
        else if ((u32Ret = PTM_CatalogNotifyXMLEncSG2GB(pstReq, &pstOut)) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Trans catalog notify msg failed. err is %u", u32Ret);
    }
    if (u32Ret == BP_OK) {
        u32Ret = SA_SipMsgSend(pstOut);
        BP_MEM_FreeEx(&pstOut, __FILE__, __LINE__);
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to Send msg. err is %u", u32Ret);
    }
    if (u32Ret == BP_OK) {
        // Advanced only after a good send. The wait then starts anew for this record, so the time
        // limit applies to one NOTIFY and not to the whole list.
        pstCB->u32Sent++;
        StopNmTimer(&pstCB->u32Timer);
        u32Ret = DIM_StartTimer(DIM_NM_WAIT_MS, NotifyMsgTimeCallBack, pstCB->u32CcbIdx, &pstCB->u32Timer);
    }
    if (u32Ret != BP_OK)
        DelNmCB(pstCB);
    return u32Ret;
}

/* A new subscriber first hears of every channel offline or without video. */
void QueryUnusualIpcInfoList()
{
    VMP_OBJ_PTR<VMP_GET_UNUSUAL_IPC_INFO_LIST_MSG_S> up(
        VMP_CreateGetUnusualIpcInfoListMsg(SGS_DIM_ModId(), nullptr, nullptr));
    if (up == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "VMP_CreateGetUnusualIpcInfoListMsg Enable failed");
        return;
    }
    uint32_t u32Ret = VMP_Encode_Req(up.get());
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Qry Chl info of catalog VMP_Encode_Req failed.");
        if (up->pstReqMsg != nullptr)
            BP_FreeMsgData(up->pstReqMsg);
        up->pstReqMsg = nullptr;
        return;
    }
    // The block stands for a list and not for one resource, so its code is empty and its type 0.
    // What is reported comes from the records in the answer.
    DIM_NM_CCB_S *pstCB = NewCatalogCB(VMP_RES_CODE_S{}, 0, "");
    pstCB->bQuery = true;
    if ((u32Ret = DIM_SendVmp(up.get(), VMP_MSG_GET_UNUSUAL_IPC_INFO_LIST, "rm", pstCB->u32CcbIdx,
                              "Fail to get rm module id.", "Failed to send msg.")) != BP_OK) {
        // Here the queue is run, unlike in SendDetailQuery. This function is called from a
        // SUBSCRIBE and not from the WorkQueue loop, so nobody else would take up waiting changes.
        DelNmCB(pstCB);
        return;
    }
    // The module gets 30 seconds for the whole list, in place of the DIM_NM_WAIT_MS used for a
    // single record.
    if ((u32Ret = DIM_StartTimer(30000, NotifyMsgTimeCallBack, pstCB->u32CcbIdx, &pstCB->u32Timer)) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to __SGS_NM_Start_Timer. err is %u", u32Ret);
        DelNmCB(pstCB);
    }
}

// Lists the alarm blocks and waiting queries along with the catalog blocks. The EvTypeMinor column
// shows the notify type, for example 7 for an alarm.
void MtShowNmCcbInfo(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s", "CcbIdx", "ChanIdx", "DeviceID", "EvTypeMinor");
    for (const auto &up : g_lstNM)
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12s%-12u", up->u32CcbIdx, up->u8ChanIdx, up->szDeviceID,
                   up->u32EvTypeMinor);
    BP_MtPrint(hMod, "\r\n %-12s%-12s", "bIsSubscribe", "u32TimerID");
    BP_MtPrint(hMod, "\r\n %-12u%-12lu", g_stCat.bIsSubscribe, static_cast<unsigned long>(g_stCat.u32TimerID));
    BP_MtPrint(hMod, "\r\n %-12s%-12s", "u32SubId", "aucEventPkg");
    BP_MtPrint(hMod, "\r\n %-12u%-12s", g_stCat.u32SubId, g_stCat.aucEventPkg);
    BP_MtPrint(hMod, "\r\n %-12s", "bHasEventMsg");
    BP_MtPrint(hMod, "\r\n %-12u", g_stCat.bHasEventMsg);
}

} // namespace

// Serves a SUBSCRIBE from its headers to its answer. The command in the body, not the Event
// header, decides between catalog and alarm. The two handlers return a SIP status: 200 is answered
// with a Response body and the Expires asked for, any other status with a bare answer.
void DIM_NM_ProcSubscribe(const VMP_SAI_TRANS_S &stTrans)
{
    SAI_IE_U32_S stExp{};
    std::vector<uint32_t> vecMsg(SA_MAX_SAI_MSG_LEN / 4, 0);
    auto *pstMsg = reinterpret_cast<SAI_MSG_HEAD_S *>(vecMsg.data());
    uint32_t u32CmdType = PTM_CMD_UNKNOWN;
    // Without an Expires there is no telling a subscribe from an unsubscribe, so the request is
    // refused before its body is parsed.
    if (!SGS_TransRead(&stTrans, SAI_IE_TYPE_EXPIRES, &stExp)) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Subscribe msg lack expires header.");
        (void)SGS_DIM_SendBareAnswer(stTrans, 400);
        return;
    }
    if (SGS_TransField(&stTrans, SAI_IE_TYPE_BODY) == nullptr || SGS_DIM_ParseBody(stTrans, pstMsg, &u32CmdType) != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Msg body is Invalid");
        (void)SGS_DIM_SendBareAnswer(stTrans, 400);
        return;
    }
    SAI_IE_EVENT_S stEvent{};
    (void)SGS_TransRead(&stTrans, SAI_IE_TYPE_EVENT, &stEvent);
    char szEvent[32] = {};
    // Copies 31 bytes into a zeroed array of 32, which keeps the terminator. The structure is
    // zeroed too, so a missing Event header leaves an empty package name.
    memcpy(szEvent, stEvent.szEvent, sizeof(szEvent) - 1);
    PTM_CMD_HEAD_S stCmd{};
    // 489 is SIP's Bad Event and stays in place for a command that neither handler serves.
    uint32_t u32Status = 489;
    if (u32CmdType == PTM_CMD_CATALOG) {
        u32Status = CatalogSubscribe(stTrans, pstMsg, stExp.u32Value, szEvent, &stCmd);
        if (u32Status != 200)
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Proc catalog subscribe msg failed.");
    } else if (u32CmdType == PTM_CMD_ALARM_QUERY) {
        u32Status = AlarmSubscribe(stTrans, pstMsg, stExp.u32Value, szEvent, &stCmd);
        if (u32Status != 200)
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to sub alarm.");
    } else {
        SGS_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "Subscribe of cmd type %u not served.", u32CmdType);
    }
    if (u32Status != 200) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Proc SAI IE. err is %u", BP_E_GENERAL);
        (void)SGS_DIM_SendBareAnswer(stTrans, u32Status, u32Status == 503 ? DIM_NM_RETRY_AFTER_S : 0);
        return;
    }
    (void)SendSubscribeOk(stTrans, stCmd, stExp.u32Value);
}

// Sends one alarm to each subscription whose filter it passes. It works directly from the event,
// without the catalog queue, and each NOTIFY gets a block of its own.
uint32_t DIM_NM_AlarmEventPreProc(uint32_t u32Minor, const void *pData, uint32_t u32Len)
{
    if (pData == nullptr)
        return BP_E_NULL;
    CORE_ALARM_EVENT_DATA_S stEvent{};
    // Copies no more than the caller supplied. A shorter report leaves the remaining fields at
    // zero.
    memcpy(&stEvent, pData, u32Len < sizeof(stEvent) ? u32Len : sizeof(stEvent));
    const VMP_RES_CODE_S &stRes = stEvent.stReport.stResCode;
    uint8_t u8Method = 0;
    uint16_t u16GbType = 0;
    uint32_t u32Ret = PTM_TransAlarmTypeToGB(stEvent.stReport.u16AlarmType, &u8Method, &u16GbType);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_DETAIL, u32Ret, "Error alarm type %u.", stEvent.stReport.u16AlarmType);
        return BP_OK; /* ends of alarms and types without a GB/T 28181 name */
    }
    /* the walk sends; a NOTIFY never changes the list */
    for (const auto &up : g_lstSubs) {
        if (!SubMatches(*up, stRes, u8Method, u16GbType))
            continue;
        char szCode[48] = {};
        // The minor decides whose code is reported: the channel's, the alarm input's or the
        // device's. The tests run in that order, so minor 0xA (0x8 and 0x2) is reported under the
        // channel.
        if ((u32Minor & kChannelMinors) != 0) {
            u32Ret = PTM_CONF_GetCamGBCodeByChnID(stRes.u8ChlID, szCode);
            if (u32Ret != BP_OK)
                SGS_LOG(BP_LOG_ERROR, u32Ret, "Get Channel GB Code failed.");
        } else if ((u32Minor & 0x8u) != 0) {
            u32Ret = PTM_CONF_GetAlarmInputGBCodeByChnID(stRes.u8ChlID, stRes.u8MappingChlIndex, stRes.u8DevType,
                                                         szCode);
            if (u32Ret != BP_OK) {
                char szChl[4] = {};
                (void)BP_snprintf(szChl, sizeof(szChl), "%u", static_cast<uint32_t>(stRes.u8ChlID));
                SGS_LOG(BP_LOG_ERROR, u32Ret, "Get alarm input Channel %s GB Code failed.", szChl);
            }
        } else if ((u32Minor & DIM_AM_DEVICE_MINORS) != 0) {
            std::string strLocal;
            u32Ret = NmLocalCode(&strLocal);
            (void)BP_snprintf(szCode, sizeof(szCode), "%s", strLocal.c_str());
        } else {
            SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error EvTypeMinor %u.", u32Minor);
            u32Ret = BP_E_PARAM;
        }
        if (u32Ret == BP_OK &&
            (u32Ret = SendSimpleNotifyMsg(stRes, kNotifyAlarm, 1, szCode, up.get(), u32Minor)) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Encode msg body failed.");
        // A failure for one subscriber is logged, and the loop goes on with the next.
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc alarm event %u.", u32Minor);
    }
    // The result of the last subscription that matched, or BP_OK when none did.
    return u32Ret;
}

uint32_t DIM_NM_SAIMsgRspProc(uint32_t u32CcbIdx, uint32_t u32Type)
{
    DIM_NM_CCB_S *pstCB = GetNmCBByIndex(u32CcbIdx);
    // An answer that arrives after the timer ended its block finds nothing here. A block still
    // waiting for a module has sent no NOTIFY, so a SIP answer cannot be meant for it.
    if (pstCB == nullptr || pstCB->bQuery) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get msg cb");
        return BP_E_GENERAL;
    }
    uint32_t u32Ret = BP_OK;
    if (!pstCB->vecRecs.empty()) {
        /* a 2xx asks for the next problem channel; anything else ends the list */
        if (u32Type != SAI_MSG_RSP_SUCCESS) {
            // The rest of the list is dropped, and DelNmCB lets the queue go on.
            DelNmCB(pstCB);
            return BP_OK;
        }
        if ((u32Ret = SendUnusualIPCListSAIMsg(pstCB)) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Proc Unusual Chl Resp msg fail. err is %u", u32Ret);
        return u32Ret;
    }
    if (pstCB->u32Origin == 0 && pstCB->u32EvTypeMinor == 2 && pstCB->u8Alarm == 0) {
        /* whatever the answer: the ADD of the new code follows the DEL,
         * before anything queued after them */
        const DIM_NM_CCB_S stCB = *pstCB;
        // The copy above is needed because this frees the block. The queue is held back with
        // false, since a queued change would otherwise go out ahead of the ADD.
        DelNmCB(pstCB, false);
        if ((u32Ret = ProcConfChangeResp(stCB)) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Proc Conf Change Resp msg fail. err is %u", u32Ret);
        // If the ADD is on its way, the end of its block will run the queue. If it could not be
        // sent, nothing is in flight and the queue has to be started here.
        if (!CatalogInFlight())
            WorkQueue();
        return u32Ret;
    }
    // Any answer ends the block, whether it accepts or refuses, and the next queued change goes
    // out.
    DelNmCB(pstCB);
    return BP_OK;
}

void DIM_NM_DelAllCB()
{
    // The queue is emptied first, and the blocks are deleted without running it, so that clearing
    // up sends nothing. Each deletion also stops the block's timer.
    g_lstEvents.clear();
    while (!g_lstNM.empty())
        DelNmCB(g_lstNM.front().get(), false);
    while (!g_lstSubs.empty())
        DropSub(g_lstSubs.front().get());
    StopNmTimer(&g_stCat.u32TimerID);
    // The last SUBSCRIBE's command head outlives this call; DIM_NM_Reset is what clears it.
    const PTM_CMD_HEAD_S stCmd = g_stCat.stCmd;
    g_stCat = CatalogSub{};
    g_stCat.stCmd = stCmd;
}

uint32_t Enqueue(DIM_NM_EVENT_CB_S &&stEl);

uint32_t DIM_NM_EventMsgPreProc(uint32_t u32Major, uint32_t u32Minor, const void *pData, uint32_t u32Len)
{
    // The data is copied because the event may wait in the queue long after the caller's buffer is
    // gone.
    std::vector<uint8_t> vecData;
    if (pData != nullptr && u32Len != 0)
        vecData.assign(static_cast<const uint8_t *>(pData), static_cast<const uint8_t *>(pData) + u32Len);
    if (g_stCat.bIsSubscribe == 0) {
        SGS_LOG(BP_LOG_DETAIL, 0, "Subscribe is not on!");
        return BP_OK;
    }
    // Sent directly only when nothing waits and nothing is in flight, as it would otherwise
    // overtake older changes. A failure here is logged, and the caller still gets BP_OK.
    if (g_lstEvents.empty() && !CatalogInFlight()) {
        const uint32_t u32Ret = EventMsgProc(u32Major, u32Minor, vecData);
        if (u32Ret != BP_OK && u32Ret != kNoNotify)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc alarm event Msg. err is %u", u32Ret);
        g_stCat.bHasEventMsg = CatalogInFlight() ? 1 : 0;
        return BP_OK;
    }
    /* a channel's newer status replaces its queued one, at the tail */
    const uint8_t u8Chl = StatusChannel(u32Major, u32Minor, vecData);
    // If ON for channel 5 is queued and OFF for channel 5 arrives, the ON is removed and the OFF
    // goes to the end. This holds the queue down when a channel flaps. Channel 0 means no status
    // event, so nothing is merged then.
    if (u8Chl != 0)
        g_lstEvents.remove_if([u8Chl](const DIM_NM_EVENT_CB_S &st) {
            return !st.bInputDel && StatusChannel(st.u32Major, st.u32Minor, st.vecData) == u8Chl;
        });
    DIM_NM_EVENT_CB_S stEl;
    stEl.u32Major = u32Major;
    stEl.u32Minor = u32Minor;
    // The vector is moved only now, after StatusChannel has read it.
    stEl.vecData = std::move(vecData);
    return Enqueue(std::move(stEl));
}

uint32_t Enqueue(DIM_NM_EVENT_CB_S &&stEl)
{
    // When the queue is full the new change is refused and the older ones keep their places.
    if (g_lstEvents.size() >= kQueueMax) {
        /* a catalog query gives the truth; the log says so once a minute */
        g_u32Dropped++;
        const uint64_t u64Now = BP_GetMilliSecTime();
        // A last log time of 0 means nothing was logged yet, so the first drop is reported at
        // once. After that, drops less than 60000 ms later are only counted.
        if (g_u64LastDropLog == 0 || u64Now - g_u64LastDropLog >= 60000) {
            SGS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Catalog change queue full, %u changes dropped.", g_u32Dropped);
            g_u64LastDropLog = u64Now;
        }
        return BP_E_NOMEM;
    }
    g_lstEvents.push_back(std::move(stEl));
    g_stCat.bHasEventMsg = 1;
    return BP_OK;
}

void DIM_NM_RemovedCamera(const void *pData, uint32_t u32Len, bool bRegistered)
{
    VMP_RES_CODE_S stChl{};
    if (pData == nullptr || u32Len < sizeof(stChl))
        return;
    memcpy(&stChl, pData, sizeof(stChl));
    // Goes through input numbers 1 to 8 of the camera. For such an input, i is the channel number
    // and the camera's channel is the mapping index, which is the argument order used below.
    for (uint32_t i = 1; i <= 8; i++) {
        VMP_RES_CODE_S stIn{};
        CORE_GetIpcAlarmInResCode(stChl.u8ChlID, i, &stIn);
        GB_ALARM_IN_CODE_S stRec{};
        if (PTM_CONF_GetAlarmInputGBInfoByChnID(i, stChl.u8ChlID, stIn.u8DevType, &stRec) != BP_OK) {
            /* mostly an input without a code; a failed read logged its own error */
            SGS_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to get alarm in info of MappingChlIndex[%u] ChlId[%u].",
                    stChl.u8ChlID, i);
            continue;
        }
        if (stRec.szCode[0] == '\0')
            continue;
        /* the subscriber hears DEL of each input that had a code, after
         * the channel's own DEL */
        if (bRegistered && g_stCat.bIsSubscribe != 0) {
            // The event takes its own copy of the code, because the configured one is wiped below.
            // When the DEL is finally sent, the configuration no longer knows it.
            DIM_NM_EVENT_CB_S stEl;
            stEl.bInputDel = true;
            stEl.stRes = stIn;
            (void)BP_snprintf(stEl.szCode, sizeof(stEl.szCode), "%.47s", stRec.szCode);
            (void)Enqueue(std::move(stEl));
        }
        memset(stRec.szCode, 0, sizeof(stRec.szCode));
        if (PTM_CONF_SetAlarmInGbInfoByChlId(&stRec) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set alarm in info of MappingChlIndex [%u] ChlId [%u].",
                    stChl.u8ChlID, i);
    }
    PTM_CONF_DisableAlarmIn(stChl.u8ChlID, "Failed to set alarm in switch of Mapping [%u] ChlId [%u].");
    // Starts the DELs just queued if nothing is in flight. Otherwise the end of the block in
    // flight does so.
    if (!CatalogInFlight())
        WorkQueue();
}

namespace {

/* The block of a local module's answer to one of its queries, its timer
 * stopped, the answer decoded; nullptr when there is nothing more to do
 * (the block, if any, is gone). */
DIM_NM_CCB_S *AnsweredQuery(VMP_MSG_OBJ_S *pstObj)
{
    // pstReqMsg is used without a check here; AnsweredQueryAs has made sure that it is there.
    const uint8_t u8Type = pstObj->pstReqMsg->u8Type;
    if (u8Type != BP_MSG_TYPE_RSP_OK && u8Type != BP_MSG_TYPE_RSP_FAIL) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Resp status(%u) err", u8Type);
        return nullptr;
    }
    // The field carries the block index that the query was sent with. If the block has timed out
    // meanwhile, the answer is ignored.
    DIM_NM_CCB_S *pstCB = GetNmCBByIndex(pstObj->pstReqMsg->u32SrcModHandle);
    if (pstCB == nullptr || !pstCB->bQuery) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get msg cb.");
        return nullptr;
    }
    // The block now has neither a timer nor an open query. Whoever receives it must send a NOTIFY,
    // which starts a new timer, or delete it.
    StopNmTimer(&pstCB->u32Timer);
    pstCB->bQuery = false;
    const uint32_t u32Ret = u8Type == BP_MSG_TYPE_RSP_OK ? DIM_DecodeAnswer(pstObj) : BP_E_GENERAL;
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_NOTICE, u32Ret, "Failed to proc catalog Chl info resp err");
        DelNmCB(pstCB);
        return nullptr;
    }
    return pstCB;
}

/* The detail NOTIFY of an answered query; the block goes when it cannot. */
void SendAnsweredDetail(DIM_NM_CCB_S *pstCB, const VMP_CHL_ENTRY_S &stRec)
{
    PTM_CATALOG_ITEM_S stItem{};
    uint32_t u32Ret = FillNotifyBodyInfo(stRec, *pstCB, &stItem);
    if (u32Ret != BP_OK && pstCB->u8ResType == kNmResAlarmIn)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc Alarm in info. err is %u", u32Ret);
    else if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Fill msg body failed. err is %u", u32Ret);
    if (u32Ret == BP_OK)
        u32Ret = SendDetail(pstCB, stItem, true);
    // Covers failures in filling as well as in sending. Deleting the block also runs the queue, as
    // this is reached from a module's answer and not from the WorkQueue loop.
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc chl info. err is %u", u32Ret);
        DelNmCB(pstCB);
    }
}

/* The answer of a query in its codec object, and the query's block
 * (nullptr: not such an answer, or its block is gone). */
template <class T>
DIM_NM_CCB_S *AnsweredQueryAs(VMP_MSG_OBJ_S *pstObj, T **ppstAns)
{
    *ppstAns = VMP_As<T>(pstObj);
    // Both pointers are checked before AnsweredQuery reads the message. On nullptr the handlers
    // return at once and do not touch *ppstAns.
    if (*ppstAns == nullptr || pstObj->pstReqMsg == nullptr)
        return nullptr;
    return AnsweredQuery(pstObj);
}

} // namespace

uint32_t DIM_NM_GetVideoChlDetailInfoVmpMsgRsp(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_GET_CHL_DETAIL_INFO_MSG_S *pstAns = nullptr;
    DIM_NM_CCB_S *pstCB = AnsweredQueryAs(pstObj, &pstAns);
    if (pstCB == nullptr)
        return BP_OK;
    // A good answer without a record leaves nothing to report. The block is deleted so that the
    // queue can go on.
    if (pstAns->stChlDetail.Body() == nullptr) {
        DelNmCB(pstCB);
        return BP_OK;
    }
    SendAnsweredDetail(pstCB, *pstAns->stChlDetail.Body());
    return BP_OK;
}

uint32_t DIM_NM_GetUnusualIPCListVmpMsgRsp(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_GET_UNUSUAL_IPC_INFO_LIST_MSG_S *pstAns = nullptr;
    DIM_NM_CCB_S *pstCB = AnsweredQueryAs(pstObj, &pstAns);
    if (pstCB == nullptr)
        return BP_OK;
    // The records are copied into the block because they are sent one at a time, long after the
    // answer object is gone. A filled list is also what makes DIM_NM_SAIMsgRspProc treat the block
    // as a list.
    for (uint32_t i = 0; i < pstAns->stChlList.Count(); i++)
        if (const VMP_CHL_ENTRY_S *pst = pstAns->stChlList.At(i); pst != nullptr)
            pstCB->vecRecs.push_back(*pst);
    pstCB->u32Sent = 0;
    // No channel is in trouble, so the new subscriber gets no NOTIFY for this, and the queued
    // changes follow at once.
    if (pstCB->vecRecs.empty()) {
        DelNmCB(pstCB);
        return BP_OK;
    }
    (void)SendUnusualIPCListSAIMsg(pstCB);
    return BP_OK;
}

uint32_t DIM_NM_GetAlarmInInfoVmpMsgRsp(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_GET_ALARM_IN_INFO_MSG_S *pstAns = nullptr;
    DIM_NM_CCB_S *pstCB = AnsweredQueryAs(pstObj, &pstAns);
    if (pstCB == nullptr)
        return BP_OK;
    if (pstAns->stInName.Body() == nullptr) {
        DelNmCB(pstCB);
        return BP_OK;
    }
    /* an input described as a channel record: online, no PTZ, no maker */
    VMP_CHL_ENTRY_S stRec{};
    stRec.stResCode = pstAns->stInName.Body()->stResCode;
    // One byte less than the target keeps the terminator of the zeroed record. The source name has
    // to be at least that long, as the length is taken from the target.
    memcpy(stRec.szChlName, pstAns->stInName.Body()->szName, sizeof(stRec.szChlName) - 1);
    stRec.u8State = 1;
    stRec.u8Mark = 3;
    (void)BP_snprintf(stRec.szText1, sizeof(stRec.szText1), "NONE");
    (void)BP_snprintf(stRec.szText2, sizeof(stRec.szText2), "NONE");
    SendAnsweredDetail(pstCB, stRec);
    return BP_OK;
}

uint32_t DIM_NM_QueueCount()
{
    // Changes still waiting; the one in flight has left the queue already and is not included.
    return static_cast<uint32_t>(g_lstEvents.size());
}

uint32_t DIM_NM_Count()
{
    // Counts NOTIFYs and open queries alike, those of alarms included.
    return static_cast<uint32_t>(g_lstNM.size());
}

uint32_t DIM_NM_AlarmSubCount()
{
    return static_cast<uint32_t>(g_lstSubs.size());
}

// *pbTimed is false for a subscription whose Expires lay above DIM_NM_MAX_TIMED_EXPIRES, as it
// runs without a timer. Both outputs are written even when the function returns false.
bool DIM_NM_CatalogSubscribed(uint32_t *pu32Did, bool *pbTimed)
{
    *pu32Did = g_stCat.u32SubId;
    *pbTimed = g_stCat.u32TimerID != 0;
    return g_stCat.bIsSubscribe != 0;
}

uint32_t DIM_NM_RegMtCmd(uint32_t hMod)
{
    static const BP_MT_DESC_S s_stDesc = {BP_MT_KIND_CMD, 0, "NMCcbInfo", "To Display ccb info of nm module", 0, 0};
    return BP_MT_RegMtCmd(hMod, MtShowNmCcbInfo, 1, &s_stDesc, nullptr);
}

void DIM_NM_Reset()
{
    // Has to come first, as it stops the timers through the ids that are wiped afterwards.
    DIM_NM_DelAllCB();
    g_stCat = CatalogSub{};
    g_u32SubKey = 0;
}
