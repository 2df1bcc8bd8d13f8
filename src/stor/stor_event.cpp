/*
 * Module "stor": the recording store's start and end notices of a channel
 * become the per-channel recording-state event (4, 2).
 */
#include <cstring>

#include "platform/drv/drv.h"
#include "src/stor/stor.h"

namespace {

// Turns a start or end notice of the recording store into a 16-byte event for the rest of the
// program. STOR_ProcOstraSysEvent unpacks the first word of the notice, works out the channel and
// drops stream types it has no mapping for; NotifyEvent then packs the resource code and a state
// word (1 started, 0 ended) and sends them under the module's handle. Nothing is kept between
// notices, and a failed send is only logged.
void NotifyEvent(const VMP_RES_CODE_S &r, uint32_t u32State)
{
    uint8_t au8Data[16] = {};
    memcpy(au8Data, &r, sizeof(r));
    memcpy(au8Data + 8, &u32State, 4);
    BP_EVENT_S stEv = {4, 2, sizeof(au8Data), au8Data};
    const uint32_t u32Ret = BP_SendEvent(STOR_GetCtx()->hMod, &stEv);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to send event in stor. err is %u", u32Ret);
}

} // namespace

void STOR_ProcOstraSysEvent(const BP_EVENT_S *pstEvent, void *)
{
    uint32_t u32Word = 0;
    if (pstEvent->pData == nullptr || pstEvent->u32DataLen < sizeof(u32Word)) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "short recording-store event, minor %u", pstEvent->u32Minor);
        return;
    }
    memcpy(&u32Word, pstEvent->pData, sizeof(u32Word));
    // The top byte is the stream type, the low byte the channel counted from 0: 0x05000003 is type
    // 5, channel ID 4.
    const uint32_t u32Type = u32Word >> 24;
    VMP_RES_CODE_S r{};
    r.u8DevType = DEV_GET_DCHANN_NUM() != 0 ? 17 : 16;
    r.u8ResType = 1;
    r.u8ChlID = static_cast<uint8_t>((u32Word & 0xFF) + 1);
    const uint8_t u8Analog = static_cast<uint8_t>(DEV_GET_ACHANN_NUM());
    /* A sub-stream recording announces its start but not its end. */
    const bool bCamera = pstEvent->u32Minor == DRV_SR_EV_REC_BEGIN
                             ? (u32Type == DRV_SR_TYPE_CAM_MAIN || u32Type == DRV_SR_TYPE_CAM_SUB)
                             : u32Type == DRV_SR_TYPE_CAM_MAIN;
    const bool bLocal = u32Type == DRV_SR_TYPE_LOCAL_MAIN || u32Type == DRV_SR_TYPE_LOCAL_SUB;
    // Needed because the bCamera test takes any minor but REC_BEGIN for an end.
    if (pstEvent->u32Minor != DRV_SR_EV_REC_BEGIN && pstEvent->u32Minor != DRV_SR_EV_REC_END) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unknow Ostra event type is %u.", pstEvent->u32Minor);
        return;
    }
    if (bCamera)
        r.u8MappingChlIndex = static_cast<uint8_t>(r.u8ChlID - u8Analog);
    else if (bLocal)
        r.u8MappingChlIndex = r.u8ChlID;
    else
        return;
    NotifyEvent(r, pstEvent->u32Minor == DRV_SR_EV_REC_BEGIN ? 1 : 0);
}
