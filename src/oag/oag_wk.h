/*
 * What the worker request handlers (oag_wk_*.cpp) share: the first steps
 * of a handler that answers with a response it makes beforehand.
 */
#ifndef NVR_OAG_OAG_WK_H
#define NVR_OAG_OAG_WK_H

#include <cstdint>
#include <cstring>

#include "platform/bp/bp.h"
#include "src/frame/core_mod.h"
#include "src/oag/oag_pub.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h"

/* The log texts and decode answer of the two handler families. */
enum OAG_WK_BEGIN_E : uint8_t {
    OAG_WK_BEGIN_PTZ,      /* decode failure answered with the decoder's code */
    OAG_WK_BEGIN_SETTINGS, /* decode failure answered 50101 */
};

/* Makes the response and decodes the request. false when the handler is
 * done: no response (logged, nothing sent) or a decode failure (logged and
 * answered). */
bool OAG_Wk_Begin(VMP_MSG_OBJ_S *pstMsg, CORE_MOD_S *pstMod, OAG_WK_BEGIN_E enKind);

/* Writes a channel's IE 5009 entry: the channel byte, and the result both
 * at byte 4 (where the readers of the answer take it) and at the handler's
 * own offset. */
inline void OAG_Wk_SetResult(VMP_CHL_SET_RESULT_S *pstEntry, uint8_t u8Chl, uint32_t u32Offset, uint32_t u32Result)
{
    pstEntry->u8ChlID = u8Chl;
    pstEntry->u32Result = u32Result;
    memcpy(reinterpret_cast<uint8_t *>(pstEntry) + u32Offset, &u32Result, sizeof(u32Result));
}

#define OAG_WK_NOT_OFFERED 50004u
#define OAG_WK_SOME_NOT_OFFERED 3u

/* The batch rule over the channels of a request answered per channel:
 * fnSet gives channel i's result, fnResult writes its IE 5009 entry. A
 * channel whose camera does not offer the setting (50004) does not stop
 * the others; any other failure does. The answer code: the failure, 50004
 * when the last channel lacked it, 3 when only an earlier one did, else 0.
 * bLong: the motion handler's log texts. */
template <typename Set, typename Result>
uint32_t OAG_Wk_BatchRule(uint32_t u32Num, bool bLong, Set fnSet, Result fnResult)
{
    uint32_t u32Ret = BP_OK;
    bool bEarlierMissing = false;
    for (uint32_t i = 0; i < u32Num; i++) {
        u32Ret = fnSet(i);
        fnResult(i, u32Ret);
        if (u32Ret == OAG_WK_NOT_OFFERED) {
            if (bLong)
                OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to set stream info on Onvif IPC.",
                        static_cast<unsigned long>(u32Ret));
            else
                OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set stream info on Onvif IPC.", u32Ret);
            if (i + 1 < u32Num)
                bEarlierMissing = true;
            continue;
        }
        if (u32Ret != BP_OK) {
            if (bLong)
                OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to set stream info.", static_cast<unsigned long>(u32Ret));
            else
                OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set stream info.", u32Ret);
            return u32Ret;
        }
    }
    if (u32Ret != BP_OK)
        return u32Ret; /* the last channel lacked it */
    return bEarlierMissing ? OAG_WK_SOME_NOT_OFFERED : BP_OK;
}

#endif
