/*
 * sgs_ctrl: the device side's SIP stack, its accessors, and the routing of
 * every received SIP message to "sgs_dim" or "sgs_dsm" as message 11016.
 *
 * The routing runs on the stack's receive thread: the module fields it
 * reads are atomics written by the start operation and the registration.
 */
#include <arpa/inet.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/port_cfg.h"
#include "src/sip/sg_com.h"
#include "src/sip/ptm_build.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sgs_main.h"
#include "src/vmp_msg/vmp_msg_gb.h"

namespace {

std::atomic<uint32_t> g_u32CtrlHandle{0};
std::atomic<uint32_t> g_u32CtrlModId{0};
std::atomic<uint32_t> g_u32CtrlSeq{1};
std::atomic<uint16_t> g_u16SipHandle{0};
std::atomic<uint16_t> g_u16SipPort{SGS_CTRL_DEFAULT_SIP_PORT};
/* 1 while registered with the platform: set by the registration itself,
 * before it says so anywhere, never by the event (queued behind other
 * work, it may come after the platform's first request, or out of order). */
std::atomic<uint32_t> g_u32Online{0};
/* The platform's configured IPv4 address as the stack's gate knows it
 * (host order, 0 for none), and when a stranger's refusal was last logged. */
std::atomic<uint32_t> g_u32PlatformIp{0};
/* The module's maintenance print switch (bit 0: GB command codes). */
std::atomic<uint32_t> g_u32PrintSwitch{0};
std::atomic<uint64_t> g_u64RefusalLogMs{0};
constexpr uint64_t kRefusalLogMs = 10000;
/* Stack close after the side was switched off: the timer, and the handle
 * it closes (sgs_ctrl context). */
uint32_t g_u32CloseTimer = 0;
constexpr uint32_t kCloseAfterOffMs = 40000; /* the unregistration's 35 s wait, and a margin */

bool IsReqType(uint32_t u32Type)
{
    return u32Type == 0 || u32Type == 9 || u32Type == 10 || (u32Type >= 13 && u32Type <= 19) || u32Type == 27 ||
           (u32Type >= 31 && u32Type <= 35);
}

/* Datagram source of a received message (host order), 0 when unknown. */
uint32_t DatagramSource(const SAI_MSG_HEAD_S *pstMsg)
{
    SAI_IE_VIA_S stVia;
    if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_VIA, &stVia) != BP_OK || stVia.u16Num == 0)
        return 0;
    const SAI_VIA_ITEM_S &stItem = stVia.astItem[0];
    return stItem.u8SrcPresent != 0 ? stItem.u32SrcIp : 0;
}

std::string Dotted(uint32_t u32Ip)
{
    in_addr stA = {htonl(u32Ip)};
    char sz[INET_ADDRSTRLEN] = {};
    (void)inet_ntop(AF_INET, &stA, sz, sizeof(sz));
    return sz;
}

/* The slot table of the 11016 record: type, offset, size (head included). */
using SLOT_S = SG_TRANS_SLOT_S;
#define SGS_SLOT(type, member) SG_TRANS_SLOT(type, member)
const SLOT_S g_astCtrlSlots[] = {
    SGS_SLOT(SAI_IE_TYPE_FROM, stFrom),
    SGS_SLOT(SAI_IE_TYPE_TO, stTo),
    SGS_SLOT(SAI_IE_TYPE_VIA, stVia),
    SGS_SLOT(SAI_IE_TYPE_CALL_ID, stCallId),
    SGS_SLOT(SAI_IE_TYPE_CSEQ, stCSeq),
    SGS_SLOT(SAI_IE_TYPE_CONTACT, stContact),
    SGS_SLOT(SAI_IE_TYPE_RECORD_ROUTE, stRecordRoute),
    SGS_SLOT(SAI_IE_TYPE_MAX_FORWARDS, stMaxForwards),
    SGS_SLOT(SAI_IE_TYPE_REQUEST_LINE, stRequestLine),
    SGS_SLOT(SAI_IE_TYPE_STATUS_LINE, stStatusLine),
    SGS_SLOT(SAI_IE_TYPE_SUBJECT, stSubject),
    SGS_SLOT(SAI_IE_TYPE_EVENT, stEvent),
    SGS_SLOT(SAI_IE_TYPE_BODY, stBody),
    SGS_SLOT(SAI_IE_TYPE_EXPIRES, stExpires),
    SGS_SLOT(SAI_IE_TYPE_WWW_AUTHENTICATE, stWwwAuthenticate),
    SGS_SLOT(SAI_IE_TYPE_AUTHORIZATION, stAuthorization),
    SGS_SLOT(SAI_IE_TYPE_DATE, stDate),
};
#undef SGS_SLOT

const SLOT_S *FindSlot(uint32_t u32Type)
{
    for (const SLOT_S &st : g_astCtrlSlots)
        if (st.u32Type == u32Type)
            return &st;
    return nullptr;
}

/* Copies the SAI message into the record: each field's head and as much
 * of its value as the message holds and the slot takes (the rest zero);
 * Record-Route keeps only its head and entry count. */
void FillTrans(const SAI_MSG_HEAD_S *pstMsg, VMP_SAI_TRANS_S *pstTrans)
{
    SG_SaiToTrans(pstMsg, g_astCtrlSlots, std::size(g_astCtrlSlots), pstTrans);
}

uint32_t __SGS_CTRL_SendSAIMsg(const VMP_SAI_TRANS_S &stTrans, uint32_t u32DstId)
{
    VMP_OBJ_PTR<VMP_SGS_SIP_MSG_INNER_MSG_S> upObj(
        VMP_CreateSgsSipMsgInnerMsg(g_u32CtrlModId.load(), nullptr, nullptr));
    if (upObj == nullptr) {
        SGS_LOG(BP_LOG_ERROR, 50002, "Failed to create SAI VMP msg.");
        return 50002;
    }
    uint32_t u32Ret = VMP_Encode_Req(upObj.get());
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to encode VMP msg.", u32Ret);
        BP_FreeMsgData(upObj->pstReqMsg);
        return u32Ret;
    }
    memcpy(upObj->stSaiTrans.Body(), &stTrans, sizeof(stTrans));
    VMP_SetReqMsgHead(VMP_MSG_SGS_SIP_MSG_INNER, SGS_CTRL_NextSeq(), g_u32CtrlModId.load(), u32DstId,
                      g_u32CtrlHandle.load(), upObj.get());
    u32Ret = BP_SendAsyncMsg(g_u32CtrlHandle.load(), u32DstId, upObj->pstReqMsg);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to send VMP SAI msg.", u32Ret);
    BP_FreeMsgData(upObj->pstReqMsg);
    return u32Ret;
}

uint32_t __SGS_CTRL_TransSAIMsgAndSend(const SAI_MSG_HEAD_S *pstMsg, const char *pszDst)
{
    if (pstMsg == nullptr || pszDst == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid SAI Msg or DstModuleID ptr.");
        return BP_E_PARAM;
    }
    auto upTrans = std::make_unique<VMP_SAI_TRANS_S>();
    memset(upTrans.get(), 0, sizeof(VMP_SAI_TRANS_S));
    FillTrans(pstMsg, upTrans.get());
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(g_u32CtrlHandle.load(), pszDst, &u32DstId);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get Dst module ID by name %s, u32Ret %u.", pszDst, u32Ret);
    else
        u32Ret = __SGS_CTRL_SendSAIMsg(*upTrans, u32DstId);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send SAI trans VMP msg, u32Ret %u.", u32Ret);
    return u32Ret;
}

/* One line for the first refusal and at most one every 10 s after it: a
 * flood from elsewhere must not become a flood of the log. */
void LogRefusal(uint32_t u32Type, uint32_t u32Src)
{
    const uint64_t u64Now = SYS_ClockMonoMs() + 1; /* 0 means never */
    uint64_t u64Last = g_u64RefusalLogMs.load();
    if ((u64Last != 0 && u64Now - u64Last < kRefusalLogMs) || !g_u64RefusalLogMs.compare_exchange_strong(u64Last, u64Now))
        return;
    SGS_LOG(BP_LOG_NOTICE, 403, "Refused sip msg type %u from %s: not the platform.", u32Type, Dotted(u32Src).c_str());
}

CFG_GB_DOMAIN_S PlatformOf(uint32_t u32Ip)
{
    CFG_GB_DOMAIN_S st{};
    if (u32Ip != 0) {
        st.stServerAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        const uint32_t u32Net = htonl(u32Ip);
        memcpy(st.stServerAddr.au8Addr, &u32Net, sizeof(u32Net));
    }
    return st;
}

/* The gate of the device side's stack: only the platform is a peer; any
 * other source's request is refused (403) before it takes a place. */
bool PlatformGateKnown(uint32_t u32Ip, uint16_t)
{
    return SGS_RM_IsPlatformSource(u32Ip, PlatformOf(g_u32PlatformIp.load()));
}

uint32_t PlatformGateAdmit(const SAI_MSG_HEAD_S *pstReq, uint16_t *pu16Status)
{
    const uint32_t u32Src = DatagramSource(pstReq);
    CFG_GB_DOMAIN_S stConf{};
    if (Cfg_Get(CFG_GB_DOMAIN_CMD, &stConf) == BP_OK && SGS_RM_IsPlatformSource(u32Src, stConf))
        return SA_ADMIT_PEER;
    LogRefusal(pstReq->u32MsgType, u32Src);
    *pu16Status = 403;
    return SA_ADMIT_REFUSE;
}

uint32_t PlatformGateKnownList(uint32_t *pu32Ips, uint32_t u32Max)
{
    uint32_t u32Num = 0;
    for (uint32_t u32Ip : {g_u32PlatformIp.load(), SGS_RM_LastOkSource()})
        if (u32Ip != 0 && u32Num < u32Max && (u32Num == 0 || pu32Ips[0] != u32Ip))
            pu32Ips[u32Num++] = u32Ip;
    return u32Num;
}

const SA_GATE_S g_stPlatformGate = {.pszMethods = "INVITE, MESSAGE, SUBSCRIBE",
                                    .pfnKnown = PlatformGateKnown,
                                    .pfnKnownList = PlatformGateKnownList,
                                    .pfnAdmit = PlatformGateAdmit};

/* 403 to a request from a source that does not speak for the platform. */
void RefuseSender(const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Src)
{
    LogRefusal(pstMsg->u32MsgType, u32Src);
    if (pstMsg->u32MsgType == SAI_MSG_ACK)
        return;
    SAI_MSG_HEAD_S *pstRsp = nullptr;
    if (PTM_RspNoneBodySG2GB(pstMsg, 403, &pstRsp) != BP_OK)
        return;
    pstRsp->u32ReqMsgType = pstMsg->u32MsgType;
    pstRsp->u32MsgType = SAI_MSG_RSP_FAILURE;
    const uint32_t u32Ret = SA_SipMsgSend(pstRsp);
    if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "send 403 rsp msg failed.");
    BP_MEM_FreeEx(&pstRsp, __FILE__, __LINE__);
}

void __SGS_CTRL_ReqMsgProc(const SAI_MSG_HEAD_S *pstMsg)
{
    const uint32_t u32Type = pstMsg->u32MsgType;
    if (g_u32Online.load() == 0)
        return;
    CFG_GB_DOMAIN_S stConf{};
    uint32_t u32Ret = Cfg_Get(CFG_GB_DOMAIN_CMD, &stConf);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get GB basic info, u32Ret %u.", u32Ret);
        return;
    }
    /* Only the platform's own address, or where its last 2xx came from,
     * may command the recorder; names and ports prove nothing. */
    const uint32_t u32Src = DatagramSource(pstMsg);
    if (!SGS_RM_IsPlatformSource(u32Src, stConf)) {
        RefuseSender(pstMsg, u32Src);
        return;
    }
    const char *pszDst = nullptr;
    switch (u32Type) {
    case SAI_MSG_INVITE:
    case SAI_MSG_ACK:
    case SAI_MSG_BYE:
    case SAI_MSG_CANCEL:
    case SAI_MSG_CALL_INFO: pszDst = "sgs_dsm"; break;
    case SAI_MSG_REGISTER:
    case SAI_MSG_SUBSCRIBE:
    case SAI_MSG_MESSAGE: pszDst = "sgs_dim"; break;
    default:
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error msg type %u.", u32Type);
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to proc the request msg. Type:%u. u32Ret %u.", u32Type, BP_E_PARAM);
        return;
    }
    u32Ret = __SGS_CTRL_TransSAIMsgAndSend(pstMsg, pszDst);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send msg to %s. Msg type:%u.", pszDst, u32Type);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc the request msg. Type:%u. u32Ret %u.", u32Type, u32Ret);
    }
}

void __SGS_CTRL_RspMsgProc(const SAI_MSG_HEAD_S *pstMsg)
{
    /* Answers to REGISTER pass while offline: registration completes so. */
    if (g_u32Online.load() == 0 && pstMsg->u32ReqMsgType != SAI_MSG_REGISTER)
        return;
    const char *pszDst = (pstMsg->u32CtlId & 0xFF000000u) == SGS_DSM_CTLID_BASE ? "sgs_dsm" : "sgs_dim";
    const uint32_t u32Ret = __SGS_CTRL_TransSAIMsgAndSend(pstMsg, pszDst);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send msg to %s. Msg type:%u. Msg req type:%u. u32Ret %u.", pszDst,
                pstMsg->u32MsgType, pstMsg->u32ReqMsgType, u32Ret);
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc the response msg. Type:%u. ReqType:%u. u32Ret %u.",
                pstMsg->u32MsgType, pstMsg->u32ReqMsgType, u32Ret);
    }
}

} // namespace

void SGS_CTRL_Attach(CORE_MOD_S *pstMod)
{
    g_u32CtrlHandle = pstMod->hModHandle;
    g_u32CtrlModId = pstMod->u32ModId;
}

uint16_t SGS_CTRL_GetSIPHandle()
{
    return g_u16SipHandle.load();
}

uint16_t SGS_CTRL_GetSIPPort()
{
    return g_u16SipPort.load();
}

uint32_t SGS_CTRL_GetModHandle()
{
    return g_u32CtrlHandle.load();
}

bool SGS_CTRL_IsRspMsgType(uint32_t u32Type)
{
    return u32Type == 3 || u32Type == 6 || u32Type == 7 || u32Type == 8 || u32Type == 26 || u32Type == 28;
}

uint32_t SGS_CTRL_NextSeq()
{
    return g_u32CtrlSeq.fetch_add(1);
}

void SGS_CTRL_NotePlatform()
{
    CFG_GB_DOMAIN_S stConf{};
    if (Cfg_Get(CFG_GB_DOMAIN_CMD, &stConf) != BP_OK)
        return;
    uint32_t u32Net = 0;
    memcpy(&u32Net, stConf.stServerAddr.au8Addr, sizeof(u32Net));
    g_u32PlatformIp = stConf.stServerAddr.u16Family == BP_ADDR_FAMILY_IPV4 ? ntohl(u32Net) : 0;
}

uint32_t SGS_CTRL_StartStack(CORE_MOD_S *pstMod)
{
    SGS_CTRL_Attach(pstMod);
    /* Switched off, the side opens no port: the stack opens when a client
     * switches it on (SGS_CTRL_OpenStack). */
    CFG_GB_DOMAIN_S stConf{};
    const uint32_t u32Ret = Cfg_Get(CFG_GB_DOMAIN_CMD, &stConf);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get GB basic info, u32Ret %u.", u32Ret);
        return u32Ret;
    }
    if (stConf.u8Enable != 1) {
        SGS_LOG(BP_LOG_DETAIL, 0, "GB device side off: no SIP port opened.");
        return BP_OK;
    }
    return SGS_CTRL_OpenStack();
}

uint32_t SGS_CTRL_OpenStack()
{
    if (g_u32CloseTimer != 0) {
        (void)BP_TMR_Unregist(g_u32CtrlHandle.load(), g_u32CloseTimer);
        g_u32CloseTimer = 0;
    }
    if (g_u16SipHandle.load() != 0)
        return BP_OK;
    SGS_CTRL_NotePlatform();
    /* The port is never stored: every start searches again from 7100. */
    uint16_t u16Port = SGS_CTRL_DEFAULT_SIP_PORT;
    for (;;) {
        uint16_t u16Handle = 0;
        const uint32_t u32Ret =
            SA_Init(SGS_CTRL_SAIMsgProc, SA_TRANS_UDP, u16Port, g_u32CtrlHandle.load(), &u16Handle, &g_stPlatformGate);
        if (u32Ret == BP_OK) {
            g_u16SipHandle = u16Handle;
            g_u16SipPort = u16Port;
            SGS_LOG(BP_LOG_NOTICE, 0, "Succeed to init SA.Port:%hu.Transtype:%u.", u16Port, SA_TRANS_UDP);
            return BP_OK;
        }
        if (u32Ret == SA_ERR_LISTEN) {
            u16Port++;
            if (u16Port <= SGS_CTRL_LAST_SIP_PORT)
                continue;
        }
        if (u32Ret == SA_ERR_LISTEN)
            PORT_ReportOpenFailure(PORT_SVC_SIP_DEVICE, SGS_CTRL_DEFAULT_SIP_PORT, 0);
        SGS_LOG(BP_LOG_SEVERE, u32Ret, "Failed to init SA.Port:%hu.Transtype:%u.Err code:%u.", u16Port, SA_TRANS_UDP,
                u32Ret);
        return u32Ret;
    }
}

namespace {

void CloseTimerProc(uint32_t, void *)
{
    g_u32CloseTimer = 0;
    CFG_GB_DOMAIN_S stConf{};
    if (Cfg_Get(CFG_GB_DOMAIN_CMD, &stConf) != BP_OK || stConf.u8Enable == 1)
        return;
    const uint16_t u16Handle = g_u16SipHandle.exchange(0);
    if (u16Handle == 0)
        return;
    (void)SA_Close(u16Handle);
    SGS_LOG(BP_LOG_NOTICE, 0, "GB device side off: SIP port %hu closed.", g_u16SipPort.load());
}

} // namespace

void SGS_CTRL_CloseStackLater()
{
    if (g_u16SipHandle.load() == 0 || g_u32CloseTimer != 0)
        return;
    BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT,
                      .u32Expire = kCloseAfterOffMs,
                      .pfnProc = CloseTimerProc,
                      .pArg = nullptr,
                      .u32TimerId = 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(g_u32CtrlHandle.load(), &stTmr);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg timer of stack close. err is %u.", u32Ret);
        return;
    }
    g_u32CloseTimer = stTmr.u32TimerId;
}

uint32_t SGS_CTRL_PrintSwitch()
{
    return SGS_CTRL_GetModHandle() != 0 ? g_u32PrintSwitch.load() : 0;
}

void SGS_CTRL_DebugPrint(const char *pszFmt, ...)
{
    va_list ap;
    va_start(ap, pszFmt);
    (void)vprintf(pszFmt, ap);
    va_end(ap);
    (void)putchar('\n');
    (void)fflush(stdout);
}

namespace {

const BP_MT_DESC_S s_stMtPrint = {BP_MT_KIND_CMD, 0, "print-switch",
                                  "To show or set the debug print switch (bit 0: GB command codes)", 0, 0};
const BP_MT_DESC_S s_stMtPrintVal = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "new switch word", 0, -1};

void MtPrintSwitch(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Val = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Val) == BP_OK)
        g_u32PrintSwitch = static_cast<uint32_t>(s64Val);
    BP_MtPrint(hMod, "\r\n print switch: 0x%x", g_u32PrintSwitch.load());
}

} // namespace

uint32_t SGS_CTRL_RegMtCmds(uint32_t hMod)
{
    const uint32_t u32Ret = SA_MT_RegCmds(hMod);
    return u32Ret != BP_OK ? u32Ret : BP_MT_RegMtCmd(hMod, MtPrintSwitch, 1, &s_stMtPrint, &s_stMtPrintVal, nullptr);
}

void SGS_CTRL_SAIMsgProc(const SAI_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid SAI Msg ptr.");
        return;
    }
    /* Only the device side's own stack speaks for the platform. */
    if (pstMsg->usHandle != g_u16SipHandle.load())
        return;
    if (IsReqType(pstMsg->u32MsgType))
        __SGS_CTRL_ReqMsgProc(pstMsg);
    else if (SGS_CTRL_IsRspMsgType(pstMsg->u32MsgType))
        __SGS_CTRL_RspMsgProc(pstMsg);
    else {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error msg type %u.", pstMsg->u32MsgType);
        return;
    }
    SGS_LOG(BP_LOG_DETAIL, 0, "Succeed to proc the response msg.Type:%u.ReqType:%u.", pstMsg->u32MsgType,
            pstMsg->u32ReqMsgType);
}

void SGS_CTRL_SetOnline(bool bOnline)
{
    g_u32Online = bOnline ? 1 : 0;
}

void SGS_CTRL_Reset()
{
    /* The adapter keeps its stacks for the process: only the intake closes. */
    g_u32Online = 0;
    if (g_u32CloseTimer != 0)
        (void)BP_TMR_Unregist(g_u32CtrlHandle.load(), g_u32CloseTimer);
    g_u32CloseTimer = 0;
    g_u32CtrlHandle = 0;
    g_u32CtrlModId = 0;
    g_u32CtrlSeq = 1;
    g_u64RefusalLogMs = 0;
    g_u32PrintSwitch = 0;
    /* the next start opens its own (tests: this one's port may be held
     * by the adapter's list until the process ends) */
    g_u16SipHandle = 0;
    SGS_CTRL_ResetCBs();
}

const SAI_IE_S *SGS_TransField(const VMP_SAI_TRANS_S *pstTrans, uint32_t u32Type)
{
    const SLOT_S *pstSlot = FindSlot(u32Type);
    if (pstTrans == nullptr || pstSlot == nullptr)
        return nullptr;
    const auto *pu8 = reinterpret_cast<const uint8_t *>(pstTrans) + pstSlot->u32Offset;
    uint32_t u32Present = 0;
    memcpy(&u32Present, pu8, sizeof(u32Present));
    if (u32Present != 1)
        return nullptr;
    const auto *pstIE = reinterpret_cast<const SAI_IE_S *>(pu8 + 4);
    SAI_IE_S stHead;
    memcpy(&stHead, pstIE, sizeof(stHead));
    if (stHead.u32IEType != u32Type)
        return nullptr;
    return pstIE;
}

bool SGS_TransRead(const VMP_SAI_TRANS_S *pstTrans, uint32_t u32Type, void *pRec, uint32_t u32Len)
{
    memset(pRec, 0, u32Len);
    const SAI_IE_S *pstIE = SGS_TransField(pstTrans, u32Type);
    if (pstIE == nullptr)
        return false;
    const SLOT_S *pstSlot = FindSlot(u32Type);
    SAI_IE_S stHead;
    memcpy(&stHead, pstIE, sizeof(stHead));
    /* The value as the slot holds it: never past the slot, whatever its head says. */
    uint32_t u32Avail = pstSlot->u32Size - 4 - static_cast<uint32_t>(sizeof(SAI_IE_S));
    if (stHead.u32IELen < u32Avail)
        u32Avail = stHead.u32IELen;
    memcpy(pRec, SAI_IeValue(pstIE), u32Avail < u32Len ? u32Avail : u32Len);
    return true;
}
