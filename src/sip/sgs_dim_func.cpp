/*
 * sgs_dim: the SIP intake (11016 records from sgs_ctrl), the event intake
 * and the maintenance prints. Runs in sgs_dim's platform context.
 */
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "src/sip/ptm_build.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sgs_dim_am.h"
#include "src/sip/sgs_dim_im.h"
#include "src/sip/sgs_dim_nm.h"
#include "src/sip/sgs_main.h"

namespace {

// Takes the SIP records and local events handed to sgs_dim and spreads them over the query, alarm,
// subscription and client code. A record is decoded and copied out, then split: a request is
// parsed, matched to a handler row and answered with a bare status, while a platform response goes
// to the owner named by the top byte of its control id. Events are routed by their major type and
// minor bits, partly depending on registration. SGS_DIM_Attach must set the handle kept here
// before timers or local requests are used.
std::atomic<uint32_t> g_u32DimHandle{0};
std::atomic<uint32_t> g_u32DimModId{0};
std::atomic<uint32_t> g_u32DimSeq{1};
uint32_t g_u32EventCount = 0;

uint32_t SendBareAnswer(const VMP_SAI_TRANS_S &stTrans, uint32_t u32Status, uint32_t u32RetryAfter = 0)
{
    return SGS_DIM_SendBareAnswer(stTrans, u32Status, u32RetryAfter);
}

/* The handlers of the command types a MESSAGE may carry: each keeps its
 * own block or sends its requests, and answers later in MESSAGEs. */
using HANDLER_PF = uint32_t (*)(const PTM_SIP_ADDR_S &, const SAI_MSG_HEAD_S *);
// Ties a command type to its handler and failure line. Types may share a handler, as the two drag
// zoom types do, but the lookup stops at the first row with a type, so a second row for the same
// type has no effect.
struct HandlerRow {
    uint32_t u32CmdType;
    HANDLER_PF pfn;
    const char *pszFail; /* the line of a failure: its format takes the error, or nothing */
};
// A type with no row here that TakenWithoutHandler does not list either is answered 487. Lines
// without a %u still get the error passed; a printf-style format ignores the surplus argument.
const HandlerRow g_astHandlers[] = {
    {PTM_CMD_CATALOG, DIM_IM_QueryCatalog, "Failed to Proc Query CataLog, Error no is %u."},
    {PTM_CMD_PTZ, DIM_IM_DevControl, "Failed to Proc dev control msg, Error no is %u."},
    {PTM_CMD_RECORD_INFO, DIM_IM_QryVodList, "Fail to get qry vod, Error no is %u."},
    {PTM_CMD_RECORD_CMD, DIM_IM_ManualStore, "Fail to manual store, Error no is %u."},
    {PTM_CMD_GUARD_CMD, DIM_IM_ManualGuard, "Fail to manual guard, Error no is %u."},
    {PTM_CMD_DEVICE_INFO, DIM_IM_QryDevInfo, "Fail to get dev info, Error no is %u."},
    {PTM_CMD_DEVICE_STATUS, DIM_IM_QryDevStat, "Fail to get dev status, Error no is %u."},
    {PTM_CMD_TELE_BOOT, DIM_IM_Boot, "Fail to get boot info, Error no is %u."},
    {PTM_CMD_DRAG_ZOOM_IN, DIM_IM_ZOOM, "Fail to zoom, Error no is %u."},
    {PTM_CMD_DRAG_ZOOM_OUT, DIM_IM_ZOOM, "Fail to zoom, Error no is %u."},
    {PTM_CMD_PRESET_QUERY, DIM_IM_QryPresetList, "Fail to Qry preset, Error no is %u."},
    {PTM_CMD_IFRAME_CMD, DIM_Force_I_Frame, "Fail to proc force IDR frame message."},
    {PTM_CMD_CONFIG_DOWNLOAD, DIM_Config_Download, "Fail to proc config download message."},
    {PTM_CMD_DEVICE_CONFIG, DIM_Device_Config, "Fail to proc device config message."},
    {PTM_CMD_ALARM_CMD, DIM_AM_AlarmReset, "Fail to reset alarm"},
};

const HandlerRow *HandlerOf(uint32_t u32CmdType)
{
    for (const HandlerRow &st : g_astHandlers)
        if (st.u32CmdType == u32CmdType)
            return &st;
    return nullptr;
}

/* The command types a MESSAGE may carry that are taken without a handler
 * (answers and notifications of the platform). */
bool TakenWithoutHandler(uint32_t u32CmdType)
{
    // These types also skip the bound on blocks, so they are answered 200 even while queries are
    // refused with 503.
    return u32CmdType == PTM_CMD_RESPONSE || u32CmdType == PTM_CMD_NOTHING || u32CmdType == PTM_CMD_KEEPALIVE ||
           u32CmdType == PTM_CMD_ALARM || u32CmdType == PTM_CMD_NOTIFY || u32CmdType == PTM_CMD_BROADCAST_NOTIFY ||
           u32CmdType == PTM_CMD_BROADCAST_RSP || u32CmdType == PTM_CMD_DEVICE_INFO_RSP ||
           u32CmdType == PTM_CMD_UNKNOWN;
}

/* Runs the handler of a command; its failure is logged with the row's line. */
uint32_t __SGS_DIM_Proc_Msg(const HandlerRow &stRow, const PTM_SIP_ADDR_S &stAddr, const SAI_MSG_HEAD_S *pstMsg)
{
    const uint32_t u32Ret = stRow.pfn(stAddr, pstMsg);
    if (u32Ret != BP_OK) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        SGS_LOG(BP_LOG_ERROR, u32Ret, stRow.pszFail, u32Ret);
#pragma GCC diagnostic pop
    }
    return u32Ret;
}

/* Translates the body and hands it to its handler; *pbTaken when done,
 * *pbBusy when every block is in use. */
uint32_t __SGS_DIM_Pre_Proc_Sip_Msg(const VMP_SAI_TRANS_S &stTrans, bool *pbTaken, bool *pbBusy)
{
    *pbTaken = false;
    *pbBusy = false;
    // Held as 32-bit words so that the message head laid over it is aligned, and zeroed so that
    // unset fields read as 0. The buffer dies with this call: a handler has to copy what it wants
    // to keep.
    std::vector<uint32_t> vecMsg(SA_MAX_SAI_MSG_LEN / 4, 0);
    auto *pstMsg = reinterpret_cast<SAI_MSG_HEAD_S *>(vecMsg.data());
    uint32_t u32CmdType = PTM_CMD_UNKNOWN;
    const uint32_t u32Ret = SGS_DIM_ParseBody(stTrans, pstMsg, &u32CmdType);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to Parse XML, u32Ret %u.", u32Ret);
        return BP_E_GENERAL;
    }
    if (TakenWithoutHandler(u32CmdType)) {
        // The platform's own answers pass silently; the other types are logged but accepted all
        // the same.
        if (u32CmdType != PTM_CMD_RESPONSE && u32CmdType != PTM_CMD_NOTHING)
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid cmd type:%u", u32CmdType);
        *pbTaken = true;
        return BP_OK;
    }
    const HandlerRow *pstRow = HandlerOf(u32CmdType);
    if (pstRow == nullptr) {
        /* subscriptions are not served here */
        SGS_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "Failed to proc Msg, u32Ret %u.", BP_E_NOTSUPP);
        return BP_E_GENERAL;
    }
    /* Queries and commands in flight are bounded by the channels: beyond,
     * the platform is told to come back later. */
    if (DIM_IM_Count() >= DIM_IM_Bound()) {
        // Equality already refuses: with a bound of 128 and 128 blocks alive, the next command is
        // turned away. The check comes before the handler because that is where a block is
        // allocated, and *pbBusy turns the answer into a 503 instead of a 487.
        SGS_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Too many queries in flight (%u), cmd type %u refused.", DIM_IM_Count(),
                u32CmdType);
        *pbBusy = true;
        return BP_E_GENERAL;
    }
    // Zeroed, so a missing field leaves its half empty. Blocks store a copy of this address, as
    // the transaction is gone when their later MESSAGEs are built.
    PTM_SIP_ADDR_S stAddr{};
    const SAI_IE_S *pstFrom = SGS_TransField(&stTrans, SAI_IE_TYPE_FROM);
    const SAI_IE_S *pstTo = SGS_TransField(&stTrans, SAI_IE_TYPE_TO);
    if (pstFrom != nullptr)
        memcpy(stAddr.au8From, pstFrom, sizeof(stAddr.au8From));
    if (pstTo != nullptr)
        memcpy(stAddr.au8To, pstTo, sizeof(stAddr.au8To));
    const uint32_t u32HRet = __SGS_DIM_Proc_Msg(*pstRow, stAddr, pstMsg);
    if (u32HRet != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to proc Msg, u32Ret %u.", u32HRet);
        return BP_E_GENERAL;
    }
    *pbTaken = true;
    return BP_OK;
}

// Chooses one answer for a MESSAGE: 503 when busy, 200 when taken, 487 for the rest, including a
// missing From, To or body. SUBSCRIBE is handed over with no answer sent from here, and other
// request types are dropped without a log line.
void ProcRequest(const VMP_SAI_TRANS_S &stTrans)
{
    const uint32_t u32Type = stTrans.stHead.u32MsgType;
    if (u32Type == SAI_MSG_MESSAGE) {
        bool bTaken = false;
        bool bBusy = false;
        if (SGS_TransField(&stTrans, SAI_IE_TYPE_FROM) == nullptr || SGS_TransField(&stTrans, SAI_IE_TYPE_TO) == nullptr ||
            SGS_TransField(&stTrans, SAI_IE_TYPE_BODY) == nullptr) {
            SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "SAI IE can not find.");
        } else if (__SGS_DIM_Pre_Proc_Sip_Msg(stTrans, &bTaken, &bBusy) != BP_OK) {
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Proc SAI IE.");
        }
        // Tested before the choice below, because a refused command also has bTaken false and
        // would otherwise get the 487.
        if (bBusy) {
            (void)SendBareAnswer(stTrans, 503, DIM_IM_RETRY_AFTER_S);
            return;
        }
        if (SendBareAnswer(stTrans, bTaken ? 200 : 487) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, bTaken ? "Failed to Send 200OK Msg." : "Failed to Send 487 response Msg.");
        return;
    }
    if (u32Type == SAI_MSG_SUBSCRIBE)
        DIM_NM_ProcSubscribe(stTrans);
}

void MtShowCcbNum(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s%-12u", "TotolNum", DIM_IM_Count() + DIM_AM_Count() + DIM_NM_Count() + g_u32EventCount);
    BP_MtPrint(hMod, "\r\n %-12s%-12u", "IMCcbNum", DIM_IM_Count());
    BP_MtPrint(hMod, "\r\n %-12s%-12u", "AMCcbNum", DIM_AM_Count());
    BP_MtPrint(hMod, "\r\n %-12s%-12u", "NMCcbNum", DIM_NM_Count());
    BP_MtPrint(hMod, "\r\n %-12s%-12u", "EventCcbNum", g_u32EventCount);
}

} // namespace

// Copies the transaction's ids into a new head, which ties the answer to its request, then has the
// message built and sends it. Statuses below 300 go out as success, so 200 is a success while 487
// and 503 are failures. A u32RetryAfter of 0 adds no field.
uint32_t SGS_DIM_SendBareAnswer(const VMP_SAI_TRANS_S &stTrans, uint32_t u32Status, uint32_t u32RetryAfter)
{
    SAI_MSG_HEAD_S stHead{};
    SAI_CreatMsgHeader(SGS_CTRL_GetSIPHandle(), stTrans.stHead.u32CtlId, stTrans.stHead.u32Rid,
                       stTrans.stHead.u32Cid, stTrans.stHead.u32Did, stTrans.stHead.u32Tid,
                       stTrans.stHead.u32MsgType, u32Status < 300 ? SAI_MSG_RSP_SUCCESS : SAI_MSG_RSP_FAILURE,
                       &stHead);
    SAI_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Ret = PTM_RspNoneBodySG2GB(&stHead, u32Status, &pstRsp);
    if (u32Ret != BP_OK)
        return u32Ret;
    if (u32RetryAfter != 0) {
        /* the adapter sends an Expires field of a 503 as Retry-After */
        std::vector<uint32_t> vecMsg(128, 0);
        // Copied to have room for one more field. 128 words make 512 bytes, and the 512 given to
        // SAI_AddIE below is that same size, so the two numbers must change together.
        auto *pstWith = reinterpret_cast<SAI_MSG_HEAD_S *>(vecMsg.data());
        memcpy(pstWith, pstRsp, sizeof(SAI_MSG_HEAD_S) + pstRsp->u32IELen);
        const SAI_IE_U32_S stRetry = {u32RetryAfter};
        u32Ret = SAI_AddIE(SAI_IE_TYPE_EXPIRES, &stRetry, sizeof(stRetry), 512, pstWith);
        if (u32Ret == BP_OK)
            u32Ret = SA_SipMsgSend(pstWith);
    } else {
        u32Ret = SA_SipMsgSend(pstRsp);
    }
    if (u32Ret != BP_OK && u32Status == 200)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "send 200ok rsp msg failed, u32Ret %u.", u32Ret);
    else if (u32Ret != BP_OK && u32Status == 487)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "send 487 rsp msg failed.");
    else if (u32Ret != BP_OK)
        SGS_LOG(BP_LOG_ERROR, u32Ret, "send %u rsp msg failed, u32Ret %u.", u32Status, u32Ret);
    // Frees the built message after a good and a failed send alike; sending does not take it over.
    BP_MEM_FreeEx(&pstRsp, __FILE__, __LINE__);
    return u32Ret;
}

// Fills the caller's buffer with a neutral head and lets the XML parser add the fields and set the
// command type. The buffer must hold whatever the parser adds; the intake above passes
// SA_MAX_SAI_MSG_LEN zeroed bytes.
uint32_t SGS_DIM_ParseBody(const VMP_SAI_TRANS_S &stTrans, SAI_MSG_HEAD_S *pstMsg, uint32_t *pu32CmdType)
{
    SAI_CreatMsgHeader(0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 255, 18, pstMsg);
    /* The body as its field holds it: bytes beyond the field read as zero. */
    auto upBody = std::make_unique<SAI_IE_BODY_S>();
    (void)SGS_TransRead(&stTrans, SAI_IE_TYPE_BODY, upBody.get());
    // The length comes from the record, so a value above SAI_BODY_MAX is cut to it.
    const uint32_t u32Len = upBody->u32BodyLen < SAI_BODY_MAX ? upBody->u32BodyLen : SAI_BODY_MAX;
    *pu32CmdType = PTM_CMD_UNKNOWN;
    return PTM_XMLParseGB2SG(upBody->szBody, u32Len, pu32CmdType, pstMsg);
}

// Has to run before DIM_StartTimer or DIM_SendVmp, which pass the handle stored here to the
// platform; until then it is 0.
void SGS_DIM_Attach(CORE_MOD_S *pstMod)
{
    g_u32DimHandle = pstMod->hModHandle;
    g_u32DimModId = pstMod->u32ModId;
}

uint32_t SGS_DIM_ModHandle()
{
    return g_u32DimHandle.load();
}

uint32_t SGS_DIM_ModId()
{
    return g_u32DimModId.load();
}

// Numbers the requests to local modules. fetch_add gives the value before the increment, so the
// first one is 1, and the counter rolls over to 0 after 0xFFFFFFFF. Blocks are found by their
// index, not by this number.
uint32_t SGS_DIM_NextSeq()
{
    return g_u32DimSeq.fetch_add(1);
}

// Stops at the first failure and returns its code; prints registered before it stay registered.
uint32_t SGS_DIM_RegMtCmds(uint32_t hMod)
{
    static const BP_MT_DESC_S s_astDesc[] = {
        {BP_MT_KIND_CMD, 0, "chanlist", "To Display register channel list", 0, 0},
        {BP_MT_KIND_CMD, 0, "RMCcbInfo", "To Display ccb info of rm module", 0, 0},
    };
    static const char *const s_apszFail[] = {"Failed to reg cb num info MT", "Failed to reg rm cb info MT"};
    // Entry i of the descriptions, the failure lines and these callbacks belong together, so a new
    // print needs an entry at the same place in all three.
    const BP_MT_PROC_PF apfn[] = {MtShowCcbNum, SGS_RM_MT_ShowCcbInfo};
    for (size_t i = 0; i < sizeof(s_astDesc) / sizeof(s_astDesc[0]); i++) {
        const uint32_t u32Ret = BP_MT_RegMtCmd(hMod, apfn[i], 1, &s_astDesc[i], nullptr);
        if (u32Ret != BP_OK) {
            BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "%s", s_apszFail[i]);
            return u32Ret;
        }
    }
    uint32_t u32Ret = SGS_DIM_RegImMtCmd(hMod);
    if (u32Ret != BP_OK) {
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "%s", "Failed to reg im cb info MT");
        return u32Ret;
    }
    if ((u32Ret = DIM_AM_RegMtCmd(hMod)) != BP_OK) {
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "%s", "Failed to reg am cb info MT");
        return u32Ret;
    }
    if ((u32Ret = DIM_NM_RegMtCmd(hMod)) != BP_OK)
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "%s", "Failed to reg nm cb info MT");
    return u32Ret;
}

// Checks the object's kind, decodes it, copies the record and passes it to pfnProc. BP_OK says
// that the record was delivered; pfnProc returns nothing, so its errors do not show here. The copy
// is freed on return, so pfnProc must not keep a reference to it.
uint32_t SGS_ProcSipMsg(VMP_MSG_OBJ_S *pstObj, void (*pfnProc)(const VMP_SAI_TRANS_S &))
{
    auto *pstMsg = VMP_As<VMP_SGS_SIP_MSG_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_E_GENERAL;
    const uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req. err is %u.", u32Ret);
        return u32Ret;
    }
    /* The record lives in the platform's message: copied out, aligned. */
    auto upTrans = std::make_unique<VMP_SAI_TRANS_S>();
    memcpy(upTrans.get(), pstMsg->stSaiTrans.Body(), sizeof(VMP_SAI_TRANS_S));
    pfnProc(*upTrans);
    return BP_OK;
}

uint32_t SGS_DIM_ProcSipMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    return SGS_ProcSipMsg(pstObj, SGS_DIM_ProcTrans);
}

// Responses are matched by the control id that we sent: the top byte names the kind of block, the
// low 24 bits its index. SGS_CTLID_IM | 5, for example, reaches DIM_IM_SAIMsgRspProc with index 5.
// RM gets the whole record instead of an index.
void SGS_DIM_ProcTrans(const VMP_SAI_TRANS_S &stTrans)
{
    if (!SGS_CTRL_IsRspMsgType(stTrans.stHead.u32MsgType)) {
        ProcRequest(stTrans);
        return;
    }
    switch (stTrans.stHead.u32CtlId & 0xFF000000u) {
    case SGS_CTLID_RM: {
        const uint32_t u32RmRet = SGS_RM_SAIRspMsgProc(&stTrans);
        if (u32RmRet != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32RmRet, "Failed to proc RM RSP Msg. err is %u.", u32RmRet);
        break;
    }
    case SGS_CTLID_AM: {
        if (stTrans.stHead.u32MsgType != SAI_MSG_RSP_SUCCESS) {
            /* the block ends with its timer; the source stays unrestrained */
            SGS_LOG(BP_LOG_DETAIL, 0, "Resp Msg is not 200ok.");
            break;
        }
        const uint32_t u32AmRet = DIM_AM_SAIMsgRspProc(stTrans.stHead.u32CtlId & 0xFFFFFFu);
        if (u32AmRet != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32AmRet, "Failed to proc AM 200OK Msg. err is %u", u32AmRet);
        break;
    }
    case SGS_CTLID_NM: {
        const uint32_t u32NmRet = DIM_NM_SAIMsgRspProc(stTrans.stHead.u32CtlId & 0xFFFFFFu, stTrans.stHead.u32MsgType);
        if (u32NmRet != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32NmRet, "Failed to proc NM 200OK Msg. err is %u", u32NmRet);
        break;
    }
    case SGS_CTLID_IM: {
        const uint32_t u32ImRet = DIM_IM_SAIMsgRspProc(stTrans.stHead.u32CtlId & 0xFFFFFFu, stTrans.stHead.u32MsgType);
        if (u32ImRet != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32ImRet, "Failed to proc IM response Msg.");
        break;
    }
    default: SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Cmdtype!"); break;
    }
}

// Handles configuration events first and apart from registration, then filters for the
// unregistered state, then serves majors 1 and 0. One event may carry several minor bits and so
// reach more than one consumer.
void SGS_DIM_ProcEvent(const BP_EVENT_S *pstEv, void *)
{
    if (pstEv == nullptr)
        return;
    if (pstEv->u32Major == EVENT_TYPE_MAJOR_GB_CONF) {
        // The mask covers bits 0x100, 0x80, 0x8 and 0x1. A failure is logged without returning, so
        // the same event can still go on to the client code below.
        if ((pstEv->u32Minor & 0x189u) != 0) {
            const uint32_t u32Ret = DIM_NM_EventMsgPreProc(pstEv->u32Major, pstEv->u32Minor, pstEv->pData,
                                                           pstEv->u32DataLen);
            /* a full queue must not swallow a registration change */
            if (u32Ret != BP_OK)
                SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc mod nm event Msg. err is %u", u32Ret);
        }
        if ((pstEv->u32Minor & (SGS_CONF_REG_PARAM | SGS_CONF_CONNECTION)) == 0)
            return;
        SGS_GB_CONF_NOTIFY_INFO_S stInfo{};
        // Short data is refused like null, because a whole SGS_GB_CONF_NOTIFY_INFO_S is copied
        // next.
        if (pstEv->pData == nullptr || pstEv->u32DataLen < sizeof(stInfo)) {
            SGS_LOG(BP_LOG_ERROR, BP_E_NULL, "pstGbConfNotifyInfo is NULL");
            return;
        }
        memcpy(&stInfo, pstEv->pData, sizeof(stInfo));
        if (stInfo.stResCode.u8ResType == 16)
            SGS_RM_ProcClientEvent(&stInfo, EVENT_TYPE_MAJOR_GB_CONF, nullptr, 0);
        return;
    }
    // Without a registration other events end here; bit 0x100 of major 1 is still passed on, with
    // false for the missing registration.
    if (!SGS_RM_IsRegistered()) {
        if (pstEv->u32Major == 1 && (pstEv->u32Minor & 0x100u) != 0)
            DIM_NM_RemovedCamera(pstEv->pData, pstEv->u32DataLen, false);
        return;
    }
    // Bit 0x2 wins over the 0xDC0 group because of the else. Bit 0x100 is in that group and is
    // tested again below: minor 0x100 goes through DIM_NM_EventMsgPreProc and then
    // DIM_NM_RemovedCamera, while 0x102 goes to SGS_RM_ProcClientEvent and then
    // DIM_NM_RemovedCamera.
    if (pstEv->u32Major == 1 && (pstEv->u32Minor & 0x2u) != 0)
        SGS_RM_ProcClientEvent(nullptr, 1, pstEv->pData, pstEv->u32DataLen);
    else if (pstEv->u32Major == 1 && (pstEv->u32Minor & 0xDC0u) != 0 &&
             DIM_NM_EventMsgPreProc(1, pstEv->u32Minor, pstEv->pData, pstEv->u32DataLen) != BP_OK)
        SGS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to proc mod nm event Msg.");
    if (pstEv->u32Major == 1 && (pstEv->u32Minor & 0x100u) != 0)
        DIM_NM_RemovedCamera(pstEv->pData, pstEv->u32DataLen, true);
    if (pstEv->u32Major == 0) {
        // At least one bit of the masks is needed; 0x4, for instance, is in neither, so it is
        // logged and dropped.
        if ((pstEv->u32Minor & (0xEC209u | 0x2u)) == 0) {
            SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid alarm event type:%u", pstEv->u32Minor);
            return;
        }
        /* the catalog's video loss, subscribers, then the report */
        uint32_t u32Ret = BP_OK;
        // The call sits in the condition, so it runs only when bit 0x2 is set. A failure in one of
        // the three calls is logged and does not keep the event from the next.
        if ((pstEv->u32Minor & 0x2u) != 0 &&
            (u32Ret = DIM_NM_EventMsgPreProc(0, pstEv->u32Minor, pstEv->pData, pstEv->u32DataLen)) != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc mod nm event Msg. err is %u", u32Ret);
        u32Ret = DIM_NM_AlarmEventPreProc(pstEv->u32Minor, pstEv->pData, pstEv->u32DataLen);
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc mod nm event Msg. err is %u", u32Ret);
        u32Ret = DIM_AM_AlarmEventMsgProc(pstEv->u32Minor, pstEv->pData, pstEv->u32DataLen);
        if (u32Ret != BP_OK)
            SGS_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc alarm event Msg. err is %u", u32Ret);
    } else if (pstEv->u32Major != 1) {
        SGS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid EventTypeMajor");
    }
}

// The blocks go before the handle, because dropping an IM block unregisters its timer under
// SGS_DIM_ModHandle.
void SGS_DIM_Reset()
{
    SGS_RM_Reset();
    DIM_IM_Reset();
    DIM_AM_Reset();
    DIM_NM_Reset();
    g_u32DimHandle = 0;
    g_u32DimModId = 0;
    g_u32DimSeq = 1;
}
