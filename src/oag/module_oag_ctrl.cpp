/*
 * Module "oag_ctrl", the router of camera requests: each of its 75 commands
 * goes to a worker "oag_ctrl_sub%u" (by the channel's mapping index), to
 * "oag_mgr" or to "oag_common"; a forward record parks the response until
 * the serving module answers or 15000 ms pass (then 114). The answer is
 * relayed under the requester's own sequence number. The forward list is
 * touched only in this module's context (messages and its timers).
 */
#include <cstdio>
#include <cstring>
#include <list>
#include <new>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "src/frame/core_modules.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"
#include "src/oag/oag_sm_dis.h"

namespace {

// Passes a request on to the module that serves it and carries the answer back to the requester.
// __mod_recv wraps a request in a message object whose handler is OAG_Ctrl_ForwardMsg; that looks
// up the route, has the request renumbered with the router's own counter and keeps a record in
// g_plstForward. The record ends in one of two ways: OAG_Ctrl_ProcForwardRspMsg finds it by that
// number, or __Ctrl_MsgForwardTimeout answers with a failure. Registration has to come first, as
// it sets g_pstCtrl, creates the list and starts the workers.
struct OAG_CTRL_FORWARD_CB_S {
    uint32_t u32ReqSeq;  /* the requester's */
    uint32_t u32FwdSeq;  /* as sent on: the key of the answer */
    uint32_t u32TimerId;
    BP_MSG_HEAD_S *pstParkedRsp;
};

// stMod has to stay the first member: __mod_reg and __mod_init get a CORE_MOD_S pointer and cast
// it to this type.
struct OAG_CTRL_MOD_S {
    CORE_MOD_S stMod;
    // Number for the next forwarded request. It is the router's own, so two requesters that happen
    // to use the same number still get distinct records.
    uint32_t u32ReqSeq;
    // Worker i sits in slot i - 1. The array has OAG_CTRL_SUB_MAX slots whatever u32SubNum says,
    // and OAG_Ctrl_FreeSubMods relies on that size.
    CORE_MOD_S **ppstSubMods;
    uint32_t u32SubNum;
};

// Set on registration, null again after OAG_Ctrl_FreeSubMods. The time-out and answer paths read
// it without a check, so they may run only between the two.
OAG_CTRL_MOD_S *g_pstCtrl = nullptr;
std::list<OAG_CTRL_FORWARD_CB_S *> *g_plstForward = nullptr; /* router context only */

const BP_MT_DESC_S g_stMtRtsp = {BP_MT_KIND_CMD, 0, "rtspclient", "To display rtsp client list", 0, 0};
const BP_MT_DESC_S g_stMtLive = {BP_MT_KIND_CMD, 0, "livecb", "To display live cb", 0, 0};
const BP_MT_DESC_S g_stMtChl = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "Channel ID (0 - print all)", 0, -1};
const BP_MT_DESC_S g_stMtStreams = {BP_MT_KIND_CMD, 0, "sdstreams", "To display driver stream counters", 0, 0};

void MtRtspClient(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    OAG_RTSPMgr_Mt_DispClientList(hMod, pstParams);
}

void MtSdStreams(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "%s", DRV_SDStreamsText().c_str());
}

/* Answers the parked response with a failure and frees it. */
void AnswerFail(uint32_t hMod, BP_MSG_HEAD_S *pstRsp, uint32_t u32Code)
{
    pstRsp->u8Type = BP_MSG_TYPE_RSP_FAIL;
    // The status field is 16 bits wide, so a code has to fit in that.
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
    if (BP_SendRespMsg(hMod, pstRsp) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Code, "SendResponse Failed");
    // Freed whether or not the send worked, so a caller must not touch pstRsp after this call.
    BP_FreeMsgData(pstRsp);
}

void __Ctrl_MsgForwardTimeout(uint32_t, void *pvRecord)
{
    auto *pstCb = static_cast<OAG_CTRL_FORWARD_CB_S *>(pvRecord);
    // Unlinked first, so an answer that arrives later finds no record and is only logged.
    g_plstForward->remove(pstCb);
    OAG_LOG(BP_LOG_WARN, BP_E_TIMEOUT, "Waiting forward Msg response timeout [Msg type: %u]",
            pstCb->pstParkedRsp->u16Command);
    AnswerFail(g_pstCtrl->stMod.hModHandle, pstCb->pstParkedRsp, BP_E_TIMEOUT);
    delete pstCb;
}

/* The mapping index of the request: IE 5, else IE 6 (whose value begins
 * with the resource code). False when it has neither. */
bool RequestMapping(BP_MSG_HEAD_S *pstMsg, uint8_t *pu8Mapping)
{
    for (uint16_t u16Ie : {VMP_IE_RES_CODE, VMP_IE_RES_NAME}) {
        BP_MSG_IE_S *pstIe = nullptr;
        // An IE too short for a whole resource code is passed over, so a short IE 5 still leaves
        // IE 6 a chance.
        if (BP_FindMsgIE(pstMsg, u16Ie, &pstIe) == BP_OK && pstIe->u16Len >= sizeof(VMP_RES_CODE_S)) {
            VMP_RES_CODE_S stRes;
            // Copied out instead of read through a cast pointer, so nothing is assumed about the
            // alignment of the IE body.
            memcpy(&stRes, BP_IeBody(pstIe), sizeof(stRes));
            *pu8Mapping = stRes.u8MappingChlIndex;
            return true;
        }
    }
    return false;
}

// Readdresses the request to pszDest and sends it on without waiting for the answer. The head of
// the request is overwritten, so the caller has to save the requester's sequence number
// beforehand.
uint32_t __Ctrl_ForwardToModule(OAG_CTRL_MOD_S *pstCtrl, VMP_MSG_OBJ_S *pstObj, const char *pszDest,
                                uint32_t *pu32FwdSeq)
{
    if (pstCtrl == nullptr || pstObj == nullptr)
        return BP_E_PARAM;
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(pstCtrl->stMod.hModHandle, pszDest, &u32DstId);
    if (u32Ret != BP_OK)
        return u32Ret;
    VMP_SetReqMsgHead(pstObj->pstReqMsg->u16Command, pstCtrl->u32ReqSeq, pstCtrl->stMod.u32ModId, u32DstId,
                      pstCtrl->stMod.hModHandle, pstObj);
    *pu32FwdSeq = pstObj->pstReqMsg->u32SeqNum;
    // A send that fails still uses up its number. With the counter at 7, this request leaves as 7
    // and the next one as 8.
    pstCtrl->u32ReqSeq++;
    return BP_SendAsyncMsg(pstCtrl->stMod.hModHandle, u32DstId, pstObj->pstReqMsg);
}

// The return value says nothing about the outcome: it is BP_OK on each path, and failures past the
// null check show in the log.
uint32_t OAG_Ctrl_ForwardMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstCtrl = static_cast<OAG_CTRL_MOD_S *>(pvModule);
    if (pstObj == nullptr || pstCtrl == nullptr)
        return BP_OK;
    uint32_t hMod = pstCtrl->stMod.hModHandle;
    // Made while the request head still names the requester; __Ctrl_ForwardToModule rewrites that
    // head further down.
    if (VMP_CreateRspMsg(pstObj, nullptr) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to create msg %d. ", pstObj->pstReqMsg->u16Command);
        return BP_OK;
    }
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    uint32_t u32ReqSeq = pstObj->pstReqMsg->u32SeqNum;
    uint16_t u16Cmd = pstObj->pstReqMsg->u16Command;
    const OAG_ROUTE_ROW_S *pstRow = OAG_Ctrl_FindRoute(u16Cmd);
    char szDest[32] = {};
    if (pstRow == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to forward msg.");
        AnswerFail(hMod, pstRsp, BP_E_FAILED);
        return BP_OK;
    }
    if (pstRow->enRoute == OAG_ROUTE_WORKER) {
        uint8_t u8Mapping = 0;
        // Only a worker route needs a channel, so a request for one of the managers may come
        // without either IE.
        if (!RequestMapping(pstObj->pstReqMsg, &u8Mapping)) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to find ResCode.");
            AnswerFail(hMod, pstRsp, BP_E_GENERAL);
            return BP_OK;
        }
        uint32_t u32Worker = OAG_Ctrl_WorkerOf(u8Mapping, pstCtrl->u32SubNum);
        if (u32Worker == 0) {
            /* a box without channels has no worker */
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "No worker for msg %u", u16Cmd);
            AnswerFail(hMod, pstRsp, BP_E_GENERAL);
            return BP_OK;
        }
        snprintf(szDest, sizeof(szDest), "oag_ctrl_sub%u", u32Worker);
    } else {
        snprintf(szDest, sizeof(szDest), "%s", pstRow->enRoute == OAG_ROUTE_MGR ? "oag_mgr" : "oag_common");
    }
    /* The time-out is armed before the request goes on, so the wait counts
     * from the forward whatever this thread does after it. A forced I-frame
     * is never answered. */
    OAG_CTRL_FORWARD_CB_S *pstCb = nullptr;
    // For 1715 pstCb stays null: no timer runs, nothing goes on the list, and the response is
    // freed unsent once the request has been forwarded.
    if (u16Cmd != 1715) {
        pstCb = new (std::nothrow) OAG_CTRL_FORWARD_CB_S{u32ReqSeq, 0, 0, pstRsp};
        if (pstCb == nullptr) {
            OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "no memory.");
            BP_FreeMsgData(pstRsp);
            return BP_OK;
        }
        // The timer holds the address of the record, so the record must live until the timer has
        // fired or been unregistered.
        BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT, .u32Expire = OAG_CTRL_FORWARD_TIMEOUT_MS,
                          .pfnProc = __Ctrl_MsgForwardTimeout, .pArg = pstCb, .u32TimerId = 0};
        uint32_t u32Ret = BP_TMR_RegTimerProc(hMod, &stTmr);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_TMR_RegTimerProc. Create ForwardCB failed. err is %d",
                    static_cast<int>(u32Ret));
            BP_FreeMsgData(pstRsp);
            delete pstCb;
            return BP_OK;
        }
        pstCb->u32TimerId = stTmr.u32TimerId;
    }
    uint32_t u32FwdSeq = 0;
    uint32_t u32Ret = __Ctrl_ForwardToModule(pstCtrl, pstObj, szDest, &u32FwdSeq);
    if (u32Ret != BP_OK) {
        // The timer goes before the record it points to. The record is not on the list yet, so
        // there is nothing to unlink.
        if (pstCb != nullptr) {
            (void)BP_TMR_Unregist(hMod, pstCb->u32TimerId);
            delete pstCb;
        }
        /* the workers' text has a space before its end, the managers' none */
        if (pstRow->enRoute == OAG_ROUTE_WORKER)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Fail to forward msg to %s. ", szDest);
        else if (pstRow->enRoute == OAG_ROUTE_MGR)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Fail to forward msg to oag_mgr.");
        else
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Fail to forward msg to oag_common.");
        AnswerFail(hMod, pstRsp, u32Ret);
        return BP_OK;
    }
    if (pstCb == nullptr) {
        BP_FreeMsgData(pstRsp);
        return BP_OK;
    }
    // The answer is handled in this same context, so it can't be looked up before the record has
    // its number and is on the list.
    pstCb->u32FwdSeq = u32FwdSeq;
    g_plstForward->push_back(pstCb);
    return BP_OK;
}

// Matches an answer to its record and sends a copy to the requester. For example, a request that
// came in as 70 was sent on as 12: the answer carries 12, finds the record with u32FwdSeq 12, and
// the copy leaves as 70.
uint32_t OAG_Ctrl_ProcForwardRspMsg(uint32_t u32Seq, BP_MSG_HEAD_S *pstRsp)
{
    uint32_t hMod = g_pstCtrl->stMod.hModHandle;
    OAG_CTRL_FORWARD_CB_S *pstCb = nullptr;
    for (OAG_CTRL_FORWARD_CB_S *pst : *g_plstForward) {
        if (pst->u32FwdSeq == u32Seq) {
            pstCb = pst;
            break;
        }
    }
    // An answer ends up here when the time-out has already removed its record, or when its request
    // was a 1715, which never had one.
    if (pstCb == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Can't find the forward CB [[u32VmpSeqNum:%u]]", u32Seq);
        return BP_E_GENERAL;
    }
    // Record and timer are taken out before any step that can fail, so the time-out can't answer
    // the same request a second time.
    g_plstForward->remove(pstCb);
    (void)BP_TMR_Unregist(hMod, pstCb->u32TimerId);
    /* The serving module's answer, addressed as the parked response is:
     * to the requester, under its sequence number. */
    BP_MSG_HEAD_S *pstOut = nullptr;
    uint32_t u32Ret = BP_CopyVmpMsg(g_pstCtrl->stMod.u32ModId, pstRsp, &pstOut);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Copy  Response Msg Failed MsgType:%d.", pstRsp->u8Type);
        AnswerFail(hMod, pstCb->pstParkedRsp, u32Ret);
        delete pstCb;
        return u32Ret;
    }
    // The parked response supplies only the address and login; the rest of the message stays as
    // copied from the serving module's answer.
    const BP_MSG_HEAD_S &stParked = *pstCb->pstParkedRsp;
    pstOut->u32SeqNum = pstCb->u32ReqSeq;
    pstOut->u32SrcModId = stParked.u32SrcModId;
    pstOut->u32DstModId = stParked.u32DstModId;
    pstOut->u32SrcModHandle = stParked.u32SrcModHandle;
    pstOut->u32LoginID = stParked.u32LoginID;
    u32Ret = BP_SendRespMsg(hMod, pstOut);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "SendResponse Failed");
    BP_FreeMsgData(pstOut);
    // stParked refers to this message, so it is freed only after the last use of the address.
    BP_FreeMsgData(pstCb->pstParkedRsp);
    delete pstCb;
    return u32Ret;
}

// Prepares the state that forwarding shares. A failure of the live list or the RTSP manager is
// passed up and ends __mod_reg before any worker is made.
uint32_t OAG_Ctrl_ProcAfterReg(OAG_CTRL_MOD_S *pstCtrl)
{
    g_pstCtrl = pstCtrl;
    OAG_SetCtrlModule(pstCtrl->stMod.hModHandle, pstCtrl->stMod.u32ModId);
    if (g_plstForward == nullptr)
        g_plstForward = new std::list<OAG_CTRL_FORWARD_CB_S *>();
    g_plstForward->clear();
    uint32_t u32Ret = OAG_Ctrl_Sub_LiveListInit(pstCtrl->stMod.hModHandle);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Init live list Failed!");
        return u32Ret;
    }
    u32Ret = OAG_RTSPMgr_Init();
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to init rtsp mgr!");
    return u32Ret;
}

namespace oag_ctrl_module {

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    auto *pstCtrl = reinterpret_cast<OAG_CTRL_MOD_S *>(pstMod);
    uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The commands register from left to right and the first failure skips the rest. It is only
    // logged, so the router comes up without those prints.
    if (BP_MT_RegMtCmd(pstMod->hModHandle, MtRtspClient, 1, &g_stMtRtsp, nullptr) != BP_OK ||
        BP_MT_RegMtCmd(pstMod->hModHandle, OAG_Ctrl_Sub_MtShowLiveCB, 1, &g_stMtLive, &g_stMtChl, nullptr) != BP_OK ||
        BP_MT_RegMtCmd(pstMod->hModHandle, MtSdStreams, 1, &g_stMtStreams, nullptr) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to Register Mt Cmd.");
    u32Ret = OAG_Ctrl_ProcAfterReg(pstCtrl);
    if (u32Ret != BP_OK)
        return u32Ret;
    uint32_t u32N = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    // Capped at the number of slots allocated below. A sum of 0 is allowed: the loop then makes no
    // worker and registration still succeeds.
    if (u32N > OAG_CTRL_SUB_MAX)
        u32N = OAG_CTRL_SUB_MAX;
    pstCtrl->u32SubNum = u32N;
    pstCtrl->ppstSubMods = new (std::nothrow) CORE_MOD_S *[OAG_CTRL_SUB_MAX]();
    if (pstCtrl->ppstSubMods == nullptr)
        return BP_E_GENERAL;
    // Names count from 1 and slots from 0: a sum of 3 gives oag_ctrl_sub1 to oag_ctrl_sub3 in
    // slots 0 to 2. The names have to match those OAG_Ctrl_ForwardMsg builds.
    for (uint32_t i = 1; i <= u32N; i++) {
        char szName[32];
        snprintf(szName, sizeof(szName), "oag_ctrl_sub%u", i);
        CORE_MOD_S *pstSub = Module_OagCtrlSub_Create(szName);
        if (pstSub == nullptr) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create %s sub oag ctrl", szName);
            return BP_E_GENERAL;
        }
        // Stored before it is registered, so OAG_Ctrl_FreeSubMods reaches the object even when its
        // registration or start fails.
        pstCtrl->ppstSubMods[i - 1] = pstSub;
        if (Module_Reg(pstSub) != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to register %s module", szName);
            return BP_E_GENERAL;
        }
        if (Module_Start(pstSub) != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start %s module", szName);
            return BP_E_GENERAL;
        }
    }
    return BP_OK;
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    auto *pstCtrl = reinterpret_cast<OAG_CTRL_MOD_S *>(pstMod);
    /* First user of the discovery library: opens it; a missing one only
     * leaves probing off. */
    if (OAG_SM_Dis_PreInitMulCastPort() != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Pre Init MulCast Port.");
    Module_SetInfo(pstMod, pszName, 15);
    pstCtrl->u32ReqSeq = 1;
    pstMod->pfnReg = __mod_reg;
    return BP_OK;
}

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    const OAG_ROUTE_ROW_S *pstRow = OAG_Ctrl_FindRoute(pstMsg->u16Command);
    switch (pstMsg->u8Type) {
    case BP_MSG_TYPE_REQ:
    case BP_MSG_TYPE_NOTIFY:
        if (pstRow == nullptr) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unexpected msg, type is %u. ", pstMsg->u16Command);
            return nullptr;
        }
        // One row serves two modules: here its creator gets OAG_Ctrl_ForwardMsg as the handler,
        // while a worker passes the row's own pfnProc.
        return pstRow->pfnCreate(pstMod->u32ModId, pstMsg, OAG_Ctrl_ForwardMsg);
    case BP_MSG_TYPE_RSP_OK:
    case BP_MSG_TYPE_RSP_FAIL:
        if (pstRow == nullptr) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unexpected msg, type is %u. ", pstMsg->u16Command);
            return nullptr;
        }
        OAG_LOG(BP_LOG_DETAIL, 0, "  From:  [ModID:%d]   [u16Command:%d]  [u32SeqNum:%d]",
                static_cast<int>(pstMsg->u32SrcModId), pstMsg->u16Command, static_cast<int>(pstMsg->u32SeqNum));
        // Answers are dealt with on the spot and need no message object, hence the null return on
        // success too.
        if (uint32_t u32Ret = OAG_Ctrl_ProcForwardRspMsg(pstMsg->u32SeqNum, pstMsg); u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Proc Forward Msg Response failed. [err:%lu] ",
                    static_cast<unsigned long>(u32Ret));
        return nullptr;
    default:
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unexpected msg, type is %d. ", pstMsg->u8Type);
        return nullptr;
    }
}

} // namespace oag_ctrl_module
} // namespace

uint32_t OAG_Ctrl_GetSubModNum()
{
    return g_pstCtrl == nullptr ? 0 : g_pstCtrl->u32SubNum;
}

// u32Index counts from 0, so index 0 gives the module named oag_ctrl_sub1. An index past the last
// worker gives null, as does a call before registration.
CORE_MOD_S *OAG_Ctrl_GetSubMod(uint32_t u32Index)
{
    if (g_pstCtrl == nullptr || u32Index >= g_pstCtrl->u32SubNum)
        return nullptr;
    return g_pstCtrl->ppstSubMods[u32Index];
}

void OAG_Ctrl_FreeSubMods()
{
    if (g_pstCtrl == nullptr || g_pstCtrl->ppstSubMods == nullptr)
        return;
    // Goes through the whole slot range and not just u32SubNum; the array was zeroed when
    // allocated, so unused slots hold null.
    for (uint32_t i = 0; i < OAG_CTRL_SUB_MAX; i++)
        BP_MEM_FreeEx(&g_pstCtrl->ppstSubMods[i], __FILE__, __LINE__);
    delete[] g_pstCtrl->ppstSubMods;
    g_pstCtrl->ppstSubMods = nullptr;
    g_pstCtrl->u32SubNum = 0;
    // From here on the two getters above report no workers. The router object itself is not freed
    // here.
    g_pstCtrl = nullptr;
}

CORE_MOD_S *Module_OagCtrl_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(OAG_CTRL_MOD_S), oag_ctrl_module::__mod_init,
                            oag_ctrl_module::__mod_recv);
}
