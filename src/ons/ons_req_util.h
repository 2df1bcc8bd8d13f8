/*
 * Helpers the service files share to build a request made inside the
 * process and the answer's gSOAP structures.
 */
#ifndef NVR_ONS_ONS_REQ_UTIL_H
#define NVR_ONS_ONS_REQ_UTIL_H

#include <cstddef>

#include "platform/bp/bp_msg.h"
#include "src/ons/ons.h"
#include "src/ons/ons_media_internal.h"
#include "src/vmp_msg/vmp_msg.h"

/* ulNum zeroed T from the current soap context; gSOAP frees them with it. */
template <class T>
T *ONS_SoapZero(size_t ulNum = 1)
{
    return static_cast<T *>(ONS_PUB_SoapMallocZero(sizeof(T) * ulNum));
}

/* An xsd:boolean from the current soap context (nullptr when out of
 * memory); gSOAP frees it with the context. */
inline enum xsd__boolean *ONS_SoapBool(bool b)
{
    auto *p = ONS_SoapZero<enum xsd__boolean>();
    if (p != nullptr)
        *p = b ? true_ : false_;
    return p;
}

/* Marks a request as made inside the process (every right check passes). */
inline void ONS_InnerLog(VMP_USER_LOG_INFO_S *pst)
{
    pst->u32LoginID = ONS_INNER_LOGIN_ID;
    pst->stUserAddr.u16Family = 2;
}

/* Encodes a request object; false when there is none or encoding fails,
 * the half-built message then freed. */
template <class T>
bool ONS_EncodeReq(T *pstObj)
{
    if (pstObj == nullptr)
        return false;
    if (VMP_Encode_Req(pstObj) != 0) {
        if (pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return false;
    }
    return true;
}

/* Encodes a request with the inner user log and the channel. */
template <class T>
bool ONS_PrepareReq(T *pstObj, const VMP_RES_CODE_S &stCode)
{
    if (!ONS_EncodeReq(pstObj))
        return false;
    ONS_InnerLog(pstObj->stUserLog.Body());
    *pstObj->stResCode.Body() = stCode;
    return true;
}

#endif
