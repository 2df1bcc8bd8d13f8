/*
 * What a SIP peer sends a stack of the SIP adapter: one datagram through
 * libosip2's parser, then every conversion the receive path can apply to
 * it (each request type of the receive path, and as an answer of each
 * request type), then the SAI field walk over every converted message.
 * Input: a flag byte, then the datagram.
 *  - flag bit 0: the datagram's bytes are also walked as an SAI message
 *    (its header's u32IELen bounded by the input).
 * Every converted message stays within its buffer, every field the walk
 * returns lies wholly inside u32IELen, and nothing allocated outlives the
 * input.
 */
#include <sys/time.h>

#include <ctime>

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>

#include <cstring>
#include <vector>

#include "src/sip/sadpt_internal.h"
#include "src/sip/sadpt_ua.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

const uint32_t kReqTypes[] = {9, 10, 13, 15, 16, 17, 18, 31, 32, 33, 35, 36, 37};
const uint32_t kAnsweredTypes[] = {9, 10, 13, 14, 18, 31, 32, 33, 35};

/* Walks every field type present and checks each lies inside the message. */
void WalkAll(const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Buf)
{
    FUZZ_CHECK(sizeof(SAI_MSG_HEAD_S) + static_cast<uint64_t>(pstMsg->u32IELen) <= u32Buf);
    const uint8_t *pu8Base = reinterpret_cast<const uint8_t *>(pstMsg) + sizeof(SAI_MSG_HEAD_S);
    for (uint32_t u32Type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u,
                             19u, 20u, 21u, 22u, 255u}) {
        const SAI_IE_S *pstIE = nullptr;
        uint32_t u32Ret = SAI_GetMsgIE(pstMsg, u32Type, &pstIE);
        while (u32Ret == 0) {
            const uint8_t *pu8 = reinterpret_cast<const uint8_t *>(pstIE);
            SAI_IE_S stHead;
            memcpy(&stHead, pu8, sizeof(stHead));
            FUZZ_CHECK(pu8 >= pu8Base);
            FUZZ_CHECK(static_cast<uint64_t>(pu8 - pu8Base) + 8 + stHead.u32IELen <= pstMsg->u32IELen);
            FUZZ_CHECK(stHead.u32IEType == u32Type);
            u32Ret = SAI_GetNextMsgIE(pstMsg, u32Type, pstIE, &pstIE);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 1 || ulSize > 65536)
        return -1;
    static const int s_s32Init = [] {
        osip_trace_initialize_func(OSIP_FATAL, SA_NoTrace); /* the library's stderr trace off */
        osip_trace_disable_level(OSIP_FATAL);
        return parser_init();
    }();
    (void)s_s32Init;
    const uint8_t u8Flags = pu8Data[0];
    const char *pcData = reinterpret_cast<const char *>(pu8Data) + 1;
    size_t ulLen = ulSize - 1;
    static std::vector<uint32_t> s_vecBuf(SA_MAX_SAI_MSG_LEN / 4);
    SAI_MSG_HEAD_S *pstMsg = reinterpret_cast<SAI_MSG_HEAD_S *>(s_vecBuf.data());

    if ((u8Flags & 1) != 0 && ulLen >= sizeof(SAI_MSG_HEAD_S)) {
        memset(s_vecBuf.data(), 0, SA_MAX_SAI_MSG_LEN);
        size_t ulCopy = ulLen < SA_MAX_SAI_MSG_LEN ? ulLen : SA_MAX_SAI_MSG_LEN;
        memcpy(s_vecBuf.data(), pcData, ulCopy);
        if (pstMsg->u32IELen > ulCopy - sizeof(SAI_MSG_HEAD_S))
            pstMsg->u32IELen = static_cast<uint32_t>(ulCopy - sizeof(SAI_MSG_HEAD_S));
        WalkAll(pstMsg, SA_MAX_SAI_MSG_LEN);
    }

    /* The stack's own entry: the parser as its receive path calls it. */
    osip_event_t *pstEvt = osip_parse(pcData, ulLen);
    if (pstEvt == nullptr)
        return 0;
    osip_message_t *pstSip = pstEvt->sip;
    pstEvt->sip = nullptr;
    osip_event_free(pstEvt);
    if (pstSip == nullptr)
        return 0;
    if (MSG_IS_REQUEST(pstSip)) {
        for (uint32_t u32Type : kReqTypes) {
            memset(s_vecBuf.data(), 0, SA_MAX_SAI_MSG_LEN);
            pstMsg->u32MsgType = u32Type;
            SA_SIPTOSAI_SaiMake(pstSip, pstMsg, SA_MAX_SAI_MSG_LEN, 0x7F000001, 5060);
            WalkAll(pstMsg, SA_MAX_SAI_MSG_LEN);
        }
        /* The made-up 408 of a request nobody answered. */
        SA_UA_EVENT_S stEvt = {};
        stEvt.pstRequest = pstSip;
        memset(s_vecBuf.data(), 0, SA_MAX_SAI_MSG_LEN);
        SA_SIPTOSAI_SIPProcGeneralRsp(1, 33, &stEvt, pstMsg, SA_MAX_SAI_MSG_LEN);
        WalkAll(pstMsg, SA_MAX_SAI_MSG_LEN);
    } else {
        SA_UA_EVENT_S stEvt = {};
        stEvt.pstResponse = pstSip;
        stEvt.u32SrcIp = 0x7F000001;
        for (uint32_t u32Req : kAnsweredTypes) {
            memset(s_vecBuf.data(), 0, SA_MAX_SAI_MSG_LEN);
            SA_SIPTOSAI_SIPProcGeneralRsp(7, u32Req, &stEvt, pstMsg, SA_MAX_SAI_MSG_LEN);
            WalkAll(pstMsg, SA_MAX_SAI_MSG_LEN);
        }
    }
    osip_message_free(pstSip);
    return 0;
}
