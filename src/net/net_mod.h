/*
 * What the handlers served in the network module's context share with it,
 * its own and those of the neighbours it serves (the cloud commands): the
 * module's handle and request numbers, the opening of a request, its
 * answer and the configuration right of a set.
 */
#ifndef NVR_NET_NET_MOD_H
#define NVR_NET_NET_MOD_H

#include <cstdint>

#include "platform/bp/bp.h"
#include "src/net/net_log.h"
#include "src/vmp_msg/vmp_msg.h"

/* Module handle and id once registered (0 before). */
uint32_t NET_ModHandle();
uint32_t NET_ModId();
/* The next request sequence number: low 28 bits of the counter, the module
 * id in the top 4 (as VMP_SetReqMsgHead packs it); the counter moves on. */
uint32_t NET_NextSeq();

/* How a failed send is logged: plainly, with its error (the queries of
 * PPPoE and ports), as the band diagnosis or the camera upgrade word it. */
enum NET_SEND_FAIL_LOG_E : uint32_t {
    NET_SEND_FAIL_PLAIN,
    NET_SEND_FAIL_WITH_ERR,
    NET_SEND_FAIL_RESPONSE,
    NET_SEND_FAIL_IPC_UPGRADE,
};
/* Answers the object's request with the code: type 3 when not 0, else 2. */
void Net_COMM_SendRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code, NET_SEND_FAIL_LOG_E eLog = NET_SEND_FAIL_PLAIN);

/* The configuration right of a set request (inner requests always pass):
 * 0 or the user module's refusal. */
uint32_t NET_CheckCfgRight(const VMP_USER_LOG_INFO_S *pstLog);

/* A handler's request, typed and decoded: BP_E_PARAM (not logged) when the
 * object is not a T, the decoder's code (logged as pszDecodeFail, or with
 * the code in the subsystem's usual line when that is nullptr) when the
 * body does not decode, else 0 with *ppst set. */
template <class T>
uint32_t NET_DecodeReq(VMP_MSG_OBJ_S *pstObj, T **ppst, const char *pszDecodeFail = nullptr)
{
    *ppst = VMP_As<T>(pstObj);
    if (*ppst == nullptr)
        return BP_E_PARAM;
    const uint32_t u32Ret = VMP_Decode_Req(*ppst);
    if (u32Ret != BP_OK && pszDecodeFail == nullptr)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode_req. err is %u", u32Ret);
    else if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "%s", pszDecodeFail);
    return u32Ret;
}

/* A query's opening: NET_DecodeReq, then its response made (a failure
 * logged as pszCreateFail). */
template <class T>
uint32_t NET_OpenQuery(VMP_MSG_OBJ_S *pstObj, T **ppst, const char *pszDecodeFail, const char *pszCreateFail)
{
    uint32_t u32Ret = NET_DecodeReq(pstObj, ppst, pszDecodeFail);
    if (u32Ret == BP_OK && (u32Ret = VMP_CreateRspMsg(*ppst, nullptr)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "%s", pszCreateFail);
    return u32Ret;
}

#endif
