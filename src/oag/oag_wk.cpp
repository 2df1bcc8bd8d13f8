/* The shared first steps of the worker request handlers. */
#include "src/oag/oag_wk.h"

#include "platform/bp/bp.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_pub.h"

// Creates the response before decoding, so that a decode failure has something to be answered
// with. After false the handler must return without touching the message. After true the response
// is still pending and the handler must send it itself, as the motion and image handlers do
// through OAG_PUB_SendOwnRsp.
bool OAG_Wk_Begin(VMP_MSG_OBJ_S *pstMsg, CORE_MOD_S *pstMod, OAG_WK_BEGIN_E enKind)
{
    if (pstMsg == nullptr || pstMod == nullptr)
        return false;
    const bool bPtz = enKind == OAG_WK_BEGIN_PTZ;
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        if (bPtz)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Creat msg of rsping to set up fail, err is %u. ", u32Ret);
        else
            OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to creat rsp msg.", u32Ret);
        return false;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret == BP_OK)
        return true;
    if (bPtz)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail, err is %u.", u32Ret);
    else
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Decode req failed.", u32Ret);
    (void)OAG_PUB_SendOwnRsp(pstMod->hModHandle, pstMsg, bPtz ? u32Ret : OAG_E_DECODE);
    return false;
}
