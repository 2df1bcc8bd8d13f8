/*
 * Between the SIP adapter's files: the stack record and the conversions.
 */
#ifndef NVR_SIP_SADPT_INTERNAL_H
#define NVR_SIP_SADPT_INTERNAL_H

#include <osipparser2/osip_message.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/bp/bp_log.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sadpt_ua.h"

#define SA_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

/* One stack. The list mutex guards the list and running/exited. */
struct SA_STACK_CB_S {
    uint16_t usHandle = 0;
    uint32_t u32ModHandle = 0;
    uint32_t u32TransType = SA_TRANS_UDP;
    std::atomic<uint32_t> running{0};
    std::atomic<uint32_t> exited{1};
    SA_SAI_PROC_PF pfnSaiProc = nullptr;
    SA_UA_S *pstUa = nullptr;
    std::thread thr;
    std::atomic<uint32_t> SipRecived{0};
    std::atomic<uint32_t> SipToSend{0};
    std::atomic<uint32_t> SipHasSent{0};
    SA_GATE_S stGate = {};
    uint32_t u32Users = 0; /* list mutex: calls under way on the stack */
};

/* Fills the SAI message from an event (header ids already set). 0 when the
 * owner gets it; otherwise the event is dropped (logged). */
uint32_t SA_SIPTOSAI_EventToSai(const SA_UA_EVENT_S *pstEvt, SAI_MSG_HEAD_S *pstMsg, uint32_t u32Max);
/* The request conversion of one SIP message into a message whose
 * u32MsgType is set. */
uint32_t SA_SIPTOSAI_SaiMake(osip_message_t *pstSip, SAI_MSG_HEAD_S *pstMsg, uint32_t u32Max,
                             uint32_t u32SrcIp, uint16_t u16SrcPort);
/* The response conversion (or the made-up 408). */
uint32_t SA_SIPTOSAI_SIPProcGeneralRsp(uint32_t u32CtlId, uint32_t u32ReqType, const SA_UA_EVENT_S *pstEvt,
                                       SAI_MSG_HEAD_S *pstMsg, uint32_t u32Max);

uint32_t SA_SAITOSIP_SAIProcGeneralReq(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack);
uint32_t SA_SAITOSIP_SAIProcGeneralRsp(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack);

#endif
