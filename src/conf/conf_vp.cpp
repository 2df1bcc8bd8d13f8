/*
 * Video parameter records and the stream requests: query (706), change
 * (707, with the input bandwidth admission of camera channels) and the
 * list of enabled streams (755).
 */
#include "src/conf/conf_vp.h"

#include <cstring>
#include <list>

#include "platform/drv/drv.h"
#include "platform/drv/drv_vcap.h"
#include "src/conf/conf_handlers.h"
#include "src/frame/core_proc.h"
#include "src/frame/user_func.h"
#include "src/net/net_bw.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// Keeps one parameter record per channel in a list keyed by resource code, and serves the stream
// query, change and list requests from it. Conf_VP_Init fills in the local channels (device type
// 16) from the configuration. Cameras (type 17) come and go through Conf_VP_PutIPCBasicInfo and
// Conf_VP_ProcIPCEvent. A camera stream change runs in a fixed order: bandwidth admission,
// forwarding to "oag_ctrl", the storage message, then the record update and its event. The records
// must still hold the old rates until forwarding has succeeded, because the bandwidth rollback
// reads them from there.
std::list<CONF_VIDEO_PARAM_CB_S> g_lstVp; /* conf's context only */

// Builds the code of local channel i, counted from 1, with the same number in the mapping index
// and the channel ID. The value initialisation matters because records are found by comparing the
// whole structure byte by byte, so a field left unset would make the lookup miss.
VMP_RES_CODE_S LocalCode(uint32_t i)
{
    VMP_RES_CODE_S st{};
    st.u8DevType = 16;
    st.u8MappingChlIndex = static_cast<uint8_t>(i);
    st.u8ResType = 1;
    st.u8ChlID = static_cast<uint8_t>(i);
    return st;
}

// The caller passes in a base stream, and the fields not written here, such as u8RecStreamMode,
// keep the base's value. Pass the stored stream to preserve that mode when the message has no
// extension element, or an empty stream to start afresh.
CONF_VIDEO_STREAM_S FromV2(const VMP_VIDEO_INFO_V2_S &v, CONF_VIDEO_STREAM_S st)
{
    st.u8Slot = v.u8StreamSlot;
    st.u8Status = v.u8StreamStatus;
    st.u8VencFormat = v.u8VencFormat;
    st.u8VidMode = v.u8VidMode;
    st.u32Gop = v.u32Gop;
    st.u32BitRate = v.u32BitRate;
    st.u32Quality = v.u32Quality;
    st.u32FrameRate = v.u32FrameRate;
    st.u32Smooth = v.u32Smooth;
    st.u16Width = v.u16Width;
    st.u16Height = v.u16Height;
    st.u8Reserved = 0;
    return st;
}

// Same contract as FromV2 for the older element, whose GOP, bit rate, quality, frame rate and
// smoothing fields are narrower and are widened here.
CONF_VIDEO_STREAM_S FromV1(const VMP_VIDEO_INFO_V1_S &v, CONF_VIDEO_STREAM_S st)
{
    st.u8Slot = v.u8StreamSlot;
    st.u8Status = v.u8StreamStatus;
    st.u8VencFormat = v.u8VencFormat;
    st.u8VidMode = v.u8VidMode;
    st.u32Gop = v.u8Gop;
    st.u32BitRate = v.u16BitRate;
    st.u32Quality = v.u8Quality;
    st.u32FrameRate = v.u8FrameRate;
    st.u32Smooth = v.u8Smooth;
    st.u16Width = v.u16Width;
    st.u16Height = v.u16Height;
    st.u8Reserved = 0;
    return st;
}

// Writes one stored stream into the three elements that describe it in a response. The V1 fields
// keep just the low bits of wider values: a GOP of 300 goes out as 44 in V1 (300 - 256) but as 300
// in V2, so a reader that has both should take V2.
void ToIes(const CONF_VIDEO_STREAM_S &st, VMP_VIDEO_INFO_V1_S *pV1, VMP_VIDEO_INFO_V2_S *pV2,
           VMP_VIDEO_EXTEND_STREAM_S *pExt)
{
    pV1->u8StreamSlot = st.u8Slot;
    pV1->u8StreamStatus = st.u8Status;
    pV1->u8VencFormat = st.u8VencFormat;
    pV1->u8VidMode = st.u8VidMode;
    pV1->u8Gop = static_cast<uint8_t>(st.u32Gop);
    pV1->u16BitRate = static_cast<uint16_t>(st.u32BitRate);
    pV1->u8Quality = static_cast<uint8_t>(st.u32Quality);
    pV1->u8FrameRate = static_cast<uint8_t>(st.u32FrameRate);
    pV1->u8Smooth = static_cast<uint8_t>(st.u32Smooth);
    pV1->u16Width = st.u16Width;
    pV1->u16Height = st.u16Height;
    // The record holds one size and one frame rate per stream, so the second set of fields repeats
    // the first.
    pV1->u16Width2 = st.u16Width;
    pV1->u16Height2 = st.u16Height;
    pV1->u8FrameRate2 = static_cast<uint8_t>(st.u32FrameRate);
    pV2->u8StreamSlot = st.u8Slot;
    pV2->u8StreamStatus = st.u8Status;
    pV2->u8VencFormat = st.u8VencFormat;
    pV2->u8VidMode = st.u8VidMode;
    pV2->u32Gop = st.u32Gop;
    pV2->u32BitRate = st.u32BitRate;
    pV2->u32Quality = st.u32Quality;
    pV2->u32FrameRate = st.u32FrameRate;
    pV2->u32Smooth = st.u32Smooth;
    pV2->u16Width = st.u16Width;
    pV2->u16Height = st.u16Height;
    pV2->u16Width2 = st.u16Width;
    pV2->u16Height2 = st.u16Height;
    pV2->u8FrameRate2 = static_cast<uint8_t>(st.u32FrameRate);
    pExt->u8StreamSlot = st.u8Slot;
    pExt->u8RecStreamMode = st.u8RecStreamMode;
}

// Stores the recording stream mode of a channel, but just for the slot that its storage type
// selects. Other slots return success without touching the configuration, so callers can pass in
// every stream of a channel one after the other.
uint32_t __Conf_VP_DealStorModeUpdate(uint32_t u32StorType, uint8_t u8Slot, uint8_t u8Mode,
                                      const VMP_RES_CODE_S *pstTarget)
{
    if (u32StorType > 2) {
        CONF_LOG(BP_LOG_NOTICE, BP_E_PARAM, "Invalid Input Param(%u).", u32StorType);
        return BP_OK;
    }
    // Storage type 0 selects slots 0 and 2, type 1 selects slot 1 and type 2 selects slot 3. With
    // type 1, for example, a call for slot 0 ends here and a call for slot 1 goes on to the
    // configuration.
    const bool bSelected = (u32StorType == 0 && (u8Slot == 0 || u8Slot == 2)) || (u32StorType == 1 && u8Slot == 1) ||
                           (u32StorType == 2 && u8Slot == 3);
    if (!bSelected)
        return BP_OK;
    CFG_STOR_STREAM_MODE_S stMode{*pstTarget, u8Mode, {}};
    /* A camera announces its streams each time it is loaded: a mode already
     * stored is neither written nor logged again. */
    CFG_STOR_STREAM_MODE_S stStored{*pstTarget, 0, {}};
    // A failed read counts as "not stored yet" and leads to the write below.
    if (Cfg_Get(CFG_STOR_STREAM_MODE_CMD, &stStored) == BP_OK && stStored.u8Mode == u8Mode)
        return BP_OK;
    CONF_LOG(BP_LOG_NOTICE, 0, "IPC online set stor stream mode %u.", u8Mode);
    uint32_t u32Ret = Cfg_Set(CFG_STOR_STREAM_MODE_CMD, &stMode);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set stor stream mode.");
    return u32Ret;
}

/* Rates of slots 0, 1 and 3 that are on. */
NETWORKBW_INPUT_BW_S OldRates(const CONF_VIDEO_PARAM_CB_S &r, const VMP_RES_CODE_S &stTarget)
{
    // Slot 2 is left out here just as it is in the new sum of CONF_ReviseStreamJudge. The two must
    // cover the same slots, or the comparison of old and new rates would be skewed.
    NETWORKBW_INPUT_BW_S st{stTarget, 0, 0, 0};
    st.u32MainBw = r.astStream[0].u8Status != 0 ? r.astStream[0].u32BitRate : 0;
    st.u32SubBw = r.astStream[1].u8Status != 0 ? r.astStream[1].u32BitRate : 0;
    st.u32ThirdBw = r.astStream[3].u8Status != 0 ? r.astStream[3].u32BitRate : 0;
    return st;
}

// Gives the camera targets before index ulEnd their recorded rates back. ulEnd is exclusive: the
// admission loop passes the index of the target that failed, which was never admitted, while a
// failed forward passes the full size. It works because the records are not updated until later,
// so OldRates still yields the rates from before the request.
uint32_t RollbackTargets(const std::vector<VMP_RES_CODE_S> &vecTargets, size_t ulEnd)
{
    for (size_t i = 0; i < ulEnd; i++) {
        const VMP_RES_CODE_S &stT = vecTargets[i];
        if (stT.u8DevType != 17)
            continue;
        const CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(&stT);
        // A missing record ends the rollback, since there are no old rates to restore from. A
        // failing NETWORKBW_InputBwRollback is logged instead and the loop goes on to the next
        // target.
        if (pstR == nullptr) {
            Conf_VP_LogNoRecord(&stT);
            return BP_E_PARAM;
        }
        NETWORKBW_INPUT_BW_S stBw = OldRates(*pstR, stT);
        uint32_t u32Ret = NETWORKBW_InputBwRollback(&stBw);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to rollback input bw, u8ChlID %u.", u32Ret, stT.u8ChlID);
    }
    return BP_OK;
}

// Asks the bandwidth module to admit the new rates for each camera target in turn. It is all or
// nothing: when one target fails, the ones before it are rolled back and the error is returned. On
// success the new rates stay admitted, so a caller whose later step fails has to call
// RollbackTargets itself.
uint32_t CONF_ReviseStreamJudge(const VMP_SET_STREAM_INFO_MSG_S *pstMsg)
{
    const uint32_t n = pstMsg->stVideoInfoV1.Count();
    if (n == 0)
        return BP_E_PARAM;
    // V2 wins when both versions are present, as its bit rate is 32 bits wide and V1's is 16. The
    // choice holds for the whole message, not per stream.
    const bool bV2 = pstMsg->stVideoInfoV2.Count() != 0;
    uint32_t au32New[4] = {};
    for (uint32_t k = 0; k < n; k++) {
        const uint8_t u8Slot = bV2 ? pstMsg->stVideoInfoV2.At(k)->u8StreamSlot : pstMsg->stVideoInfoV1.At(k)->u8StreamSlot;
        // The slot comes from the message and indexes a table of four, so larger values are
        // skipped. If a slot appears twice, the later entry replaces the earlier one.
        if (u8Slot > 3)
            continue;
        au32New[u8Slot] = bV2 ? pstMsg->stVideoInfoV2.At(k)->u32BitRate : pstMsg->stVideoInfoV1.At(k)->u16BitRate;
    }
    // Summed in 64 bits so that three large 32-bit rates cannot wrap round and look like a small
    // request.
    const uint64_t u64NewSum = static_cast<uint64_t>(au32New[0]) + au32New[1] + au32New[3];
    const std::vector<VMP_RES_CODE_S> vecTargets = CONF_Targets(pstMsg);
    for (size_t i = 0; i < vecTargets.size(); i++) {
        const VMP_RES_CODE_S &stT = vecTargets[i];
        if (stT.u8DevType != 17)
            continue;
        const CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(&stT);
        if (pstR == nullptr) {
            Conf_VP_LogNoRecord(&stT);
            (void)RollbackTargets(vecTargets, i);
            return BP_E_GENERAL;
        }
        // A record can exist without streams, for instance when Conf_VP_PutIPCImageInfo created
        // it. There are then no old rates to compare with or to restore.
        if (!pstR->bHasStreams) {
            Conf_VP_LogNoRecord(&stT);
            (void)RollbackTargets(vecTargets, i);
            return BP_E_PARAM;
        }
        const NETWORKBW_INPUT_BW_S stOld = OldRates(*pstR, stT);
        // These main and sub rates stand in when the message gives no rate for slots 0, 1 and 3.
        // The check flag below still uses the sum of 0, so it stays 0 in that case.
        NETWORKBW_INPUT_BW_S stBw{stT, 4096, 1024, 0};
        if (u64NewSum != 0)
            stBw = NETWORKBW_INPUT_BW_S{stT, au32New[0], au32New[1], au32New[3]};
        const uint64_t u64Old = static_cast<uint64_t>(stOld.u32MainBw) + stOld.u32SubBw + stOld.u32ThirdBw;
        // The flag is set just when the total grows. Going from 4096 + 1024 = 5120 to 6144 + 1024
        // = 7168 gives 1; the reverse change, or an equal total, gives 0.
        const uint32_t u32Check = u64Old < u64NewSum ? 1 : 0;
        uint32_t u32Admitted = 0;
        uint32_t u32Ret = NETWORKBW_InputBwJudge(&stBw, u32Check, &u32Admitted);
        // The judge can succeed as a call and still refuse the rates. The refusal is turned into
        // an error code here so that both cases share the rollback below.
        if (u32Ret == 0 && u32Admitted == 0)
            u32Ret = CONF_E_BANDWIDTH;
        if (u32Ret != 0) {
            if (u32Ret == CONF_E_BANDWIDTH)
                CONF_LOG(BP_LOG_ERROR, u32Ret,
                         "[err:%u]Set video stream param failed because of bandwidth is not enough, u8ChlID %u.",
                         u32Ret, stT.u8ChlID);
            else
                CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to judge input bw, u8ChlID %u.", u32Ret, stT.u8ChlID);
            /* The targets admitted before this one get their rates back. */
            (void)RollbackTargets(vecTargets, i);
            return u32Ret;
        }
    }
    return BP_OK;
}

// Passes the new storage type on to the "stor" module, with the list of channels it applies to.
// The caller must have checked that the message carries a storage type, because its body is read
// here without a test.
uint32_t __CONF_SendStorTypeVmpMsg(const VMP_SET_STREAM_INFO_MSG_S *pstMsg)
{
    uint32_t u32StorId = 0;
    // Looked up first so that no message is built when the module is not there.
    uint32_t u32Ret = BP_GetModuleID(gpstConfMod->stMod.hModHandle, "stor", &u32StorId);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMOD, "[err:%lu]Failed to __CONF_SendStorTypeVmpMsg.", 103ul);
        return BP_E_NOMOD;
    }
    VMP_OBJ_PTR<VMP_SET_STOR_TYPE_INNER_MSG_S> pstObj(
        VMP_CreateSetStorTypeInnerMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to creat msg");
        return BP_E_FAILED;
    }
    const std::vector<VMP_RES_CODE_S> vecTargets = CONF_Targets(pstMsg);
    // The channel count is set before the encode call, and the channel entries and the stream byte
    // are written after it. The request handlers below build their responses in the same order.
    pstObj->stChannels.SetCount(static_cast<uint32_t>(vecTargets.size()));
    u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Send stor type msg Failed, err is %d.", static_cast<int>(u32Ret));
        // The message has not been handed to CONF_SendInner at this point, so its buffer is
        // released here.
        if (pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_OK;
    }
    for (size_t i = 0; i < vecTargets.size(); i++)
        *pstObj->stChannels.At(static_cast<uint32_t>(i)) = vecTargets[i];
    pstObj->stStream.Body()->u8Stream = static_cast<uint8_t>(pstMsg->stStorType.Body()->u32Value);
    if (CONF_SendInner("stor", VMP_MSG_SET_STOR_TYPE_INNER, pstObj.get(), true) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Send stor type msg Failed, err is %d.", static_cast<int>(u32Ret));
    return BP_OK;
}

// Stores one stream of a change request in the record of one target, and in the configuration
// where the device type calls for it. Slot 0 also carries the channel-wide settings, namely image
// format and storage type, so these are applied once per target rather than once per stream. An
// error can come after the stream itself has been stored.
uint32_t Conf_VP_SetVideoStreamParam(const VMP_RES_CODE_S *pstTarget, CONF_VIDEO_STREAM_S stStream,
                                     const VMP_SET_STREAM_INFO_MSG_S *pstMsg)
{
    CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(pstTarget);
    if (pstR == nullptr) {
        Conf_VP_LogNoRecord(pstTarget, true);
        return BP_E_PARAM;
    }
    // This is the raw element count of the message, which is why loops over the four-entry stream
    // table elsewhere also limit it to 4.
    pstR->u8StreamCnt = static_cast<uint8_t>(pstMsg->stVideoInfoV1.Count());
    if (pstTarget->u8DevType == 16) {
        // Local channels take slots 0 and 2. The test also keeps the slot within the stream table
        // for the GOP lookup that follows.
        if (stStream.u8Slot != 0 && stStream.u8Slot != 2) {
            CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid video stream index(%d)", stStream.u8Slot);
            return BP_E_PARAM;
        }
        // The GOP of a local channel is not taken from the request; the stored value replaces it
        // before both the configuration write and the record update.
        stStream.u32Gop = pstR->astStream[stStream.u8Slot].u32Gop;
        CFG_VIDEOIN_MEDIA_S stCfg{*pstTarget, stStream};
        uint32_t u32Ret = Cfg_Set(CFG_VIDEOIN_MEDIA_CMD, &stCfg);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "[%d]Failed to set CFG_VIDEOIN_MEDIA_CMD[%d %d %d %d]",
                     static_cast<int>(u32Ret), pstTarget->u8DevType, pstTarget->u8ResType,
                     pstTarget->u8MappingChlIndex, pstTarget->u8ChlID);
    }
    if (stStream.u8Slot <= 3) {
        pstR->astStream[stStream.u8Slot] = stStream;
        pstR->bHasStreams = true;
    }
    if (stStream.u8Slot == 0) {
        if (pstMsg->stImageFormat.u32Present != 0) {
            const VMP_IMAGE_FORMAT_S *pstFmt = pstMsg->stImageFormat.Body();
            pstR->u16Width = pstFmt->u16Width;
            pstR->u16Height = pstFmt->u16Height;
            pstR->u16FrameRate = pstFmt->u8FrameRate;
        }
        if (pstMsg->stStorType.u32Present != 0) {
            // The record gets the new type before __Conf_VP_DealStorModeUpdate runs below, so the
            // mode is matched against the type of this request and not the previous one.
            pstR->u32StorType = pstMsg->stStorType.Body()->u32Value;
            CFG_STOR_STREAM_S stStor{*pstTarget, static_cast<uint8_t>(pstR->u32StorType), {}};
            uint32_t u32Ret = Cfg_Set(CFG_STOR_STREAM_CMD, &stStor);
            if (u32Ret != 0) {
                CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to set stor stream index.",
                         static_cast<unsigned long>(u32Ret));
                return u32Ret;
            }
        }
    }
    uint32_t u32Ret = __Conf_VP_DealStorModeUpdate(pstR->u32StorType, stStream.u8Slot, stStream.u8RecStreamMode,
                                                   pstTarget);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __Conf_VP_DealStorModeUpdate.");
    return u32Ret;
}

} // namespace

void Conf_VP_LogNoRecord(const VMP_RES_CODE_S *p, bool bSigned)
{
    /* the stream store, the display read and the event path print the
     * code signed; operators grep each path for its own text */
    if (bSigned)
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get channel video param cb[%d %d %d %d]", p->u8DevType,
                 p->u8ResType, p->u8MappingChlIndex, p->u8ChlID);
    else
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get channel video param cb[%u %u %u %u]", p->u8DevType,
                 p->u8ResType, p->u8MappingChlIndex, p->u8ChlID);
}

// Finds a record by comparing all bytes of the resource code, so two codes that differ in any
// field are different channels. Returns null for a null code or an unknown channel. The pointer
// leads into the list: it survives additions, but not the removal of its record by
// Conf_VP_ProcIPCEvent, Conf_VP_PutIPCBasicInfo or Conf_VP_Reset, so do not keep it across those
// calls.
CONF_VIDEO_PARAM_CB_S *Conf_VP_Find(const VMP_RES_CODE_S *pstResCode)
{
    if (pstResCode == nullptr)
        return nullptr;
    for (auto &st : g_lstVp) {
        if (memcmp(&st.stResCode, pstResCode, sizeof(VMP_RES_CODE_S)) == 0)
            return &st;
    }
    return nullptr;
}

// Hands out a pointer to the record's own stream table, not a copy, so it is valid just as long as
// the record. A record without streams is not an error: the count is 0 and the table pointer is
// null.
uint32_t Conf_VP_GetVideoStreamInfo(const VMP_RES_CODE_S *pstResCode, uint16_t *pu16Count,
                                    const CONF_VIDEO_STREAM_S **ppstTable)
{
    if (pstResCode == nullptr || pu16Count == nullptr || ppstTable == nullptr)
        return BP_E_NULL;
    const CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(pstResCode);
    if (pstR == nullptr) {
        Conf_VP_LogNoRecord(pstResCode);
        return BP_E_PARAM;
    }
    *pu16Count = pstR->bHasStreams ? pstR->u8StreamCnt : 0;
    *ppstTable = pstR->bHasStreams ? pstR->astStream.data() : nullptr;
    return BP_OK;
}

// Writes up to u32Num streams into elements that the caller supplies through fnIes. The callback
// gets the running number of the output, not the slot, so the elements are filled without gaps: a
// camera with slots 0 and 3 on fills elements 0 and 1. Fewer than u32Num may be filled, and that
// still counts as success.
uint32_t Conf_VP_GetVideoStreamParam(const VMP_RES_CODE_S *pstResCode, uint32_t u32Num,
                                     const std::function<CONF_STREAM_IES_S(uint32_t)> &fnIes)
{
    if (pstResCode == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Input Param.");
        return BP_E_PARAM;
    }
    if (pstResCode->u8DevType != 16 && pstResCode->u8DevType != 17) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource code type(%d)", pstResCode->u8DevType);
        return BP_E_PARAM;
    }
    const CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(pstResCode);
    if (pstR == nullptr) {
        Conf_VP_LogNoRecord(pstResCode);
        return BP_E_PARAM;
    }
    /* A local channel lists slots 0 and 2; a camera its slots that are on. */
    uint32_t u32Filled = 0;
    const uint8_t au8Local[] = {0, 2};
    for (uint32_t s = 0; s < 4 && u32Filled < u32Num; s++) {
        uint32_t u32Slot = s;
        if (pstResCode->u8DevType == 16) {
            // For a local channel s is an index into au8Local, which has two entries, so the loop
            // has to stop here.
            if (s >= 2)
                break;
            u32Slot = au8Local[s];
        } else if (pstR->astStream[s].u8Status != 1) {
            continue;
        }
        const CONF_STREAM_IES_S stIes = fnIes(u32Filled);
        ToIes(pstR->astStream[u32Slot], stIes.pstV1, stIes.pstV2, stIes.pstExt);
        u32Filled++;
    }
    return BP_OK;
}

uint32_t Conf_VP_GetVideoDisplayParam(const VMP_RES_CODE_S *pstResCode, CONF_DISPLAY_PARAM_S *pstOut)
{
    if (pstResCode == nullptr || pstOut == nullptr)
        return BP_E_NULL;
    const CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(pstResCode);
    if (pstR == nullptr) {
        Conf_VP_LogNoRecord(pstResCode, true);
        return BP_E_PARAM;
    }
    *pstOut = pstR->stDisplay;
    return BP_OK;
}

// Copies the whole audio table whatever the count, so callers must go by pu16Count, which is 0
// until a camera has reported its audio.
uint32_t Conf_VP_GetAudioStreamParam(const VMP_RES_CODE_S *pstResCode, std::array<CONF_AUDIO_STREAM_S, 4> *pastOut,
                                     uint16_t *pu16Count)
{
    if (pstResCode == nullptr || pastOut == nullptr || pu16Count == nullptr)
        return BP_E_NULL;
    const CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(pstResCode);
    if (pstR == nullptr) {
        Conf_VP_LogNoRecord(pstResCode);
        return BP_E_PARAM;
    }
    *pastOut = pstR->astAudio;
    *pu16Count = pstR->bHasAudio ? pstR->u8AudioCnt : 0;
    return BP_OK;
}

// Stores the PTZ block of a known camera and marks it as received. pu8Ptz64 must point to at least
// as many bytes as au8Ptz holds. An unknown camera gets BP_E_NOTFOUND without a log line, and no
// record is created for it.
uint32_t Conf_VP_PutIPCPtzInfo(const VMP_RES_CODE_S *pstResCode, const uint8_t *pu8Ptz64)
{
    if (pstResCode == nullptr || pu8Ptz64 == nullptr)
        return BP_E_NULL;
    CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(pstResCode);
    if (pstR == nullptr)
        return BP_E_NOTFOUND;
    memcpy(pstR->au8Ptz, pu8Ptz64, sizeof(pstR->au8Ptz));
    pstR->au8Ptz[25] = 0; /* the 16-bit field at 24 keeps its low byte */
    pstR->u32PtzFlag = 1;
    return BP_OK;
}

// Succeeds for any channel with a record, whether or not PTZ data has arrived. Callers need the
// flag to tell, which Conf_VP_PutIPCPtzInfo sets to 1.
uint32_t Conf_VP_GetOnsPtzParam(const VMP_RES_CODE_S *pstResCode, uint32_t *pu32Flag, uint8_t *pu8Ptz64)
{
    if (pstResCode == nullptr || pu32Flag == nullptr || pu8Ptz64 == nullptr)
        return BP_E_NULL;
    const CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(pstResCode);
    if (pstR == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get ons ptz param cb[%d %d %d %d]", pstResCode->u8DevType,
                 pstResCode->u8ResType, pstResCode->u8MappingChlIndex, pstResCode->u8ChlID);
        return BP_E_PARAM;
    }
    *pu32Flag = pstR->u32PtzFlag;
    memcpy(pu8Ptz64, pstR->au8Ptz, sizeof(pstR->au8Ptz));
    return BP_OK;
}

// Drops every record, so pointers obtained earlier from Conf_VP_Find or Conf_VP_GetVideoStreamInfo
// become invalid.
void Conf_VP_Reset()
{
    g_lstVp.clear();
}

// Sends the picture settings of a local channel to the capture driver; other device types are
// refused. The record is not touched, so the caller has to keep it in step.
uint32_t __Conf_VP_Drv_SetVideoDisplayParam(const VMP_RES_CODE_S *pstResCode, const CONF_DISPLAY_PARAM_S *pstParam)
{
    if (pstResCode->u8DevType != 16) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid parameter, DevType=%d", pstResCode->u8DevType);
        return BP_E_PARAM;
    }
    DRV_VCAP_PARAM_S stBlock{};
    // Resource codes count channels from 1 and the driver from 0, so channel 1 becomes index 0. A
    // mapping index of 0 would wrap to the largest 32-bit value.
    stBlock.u32ChlIdx = pstResCode->u8MappingChlIndex - 1u;
    stBlock.u8Mask = 0x80;
    memcpy(stBlock.au8Picture, pstParam->au8Display, sizeof(stBlock.au8Picture));
    uint32_t u32Ret = DRV_MediaIf(DRV_VCAP_SET_PARAM, &stBlock, sizeof(stBlock));
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VCAP_SET_PARAM[%d], err=%ld", pstResCode->u8ChlID,
                 static_cast<long>(u32Ret));
        return BP_E_GENERAL;
    }
    return BP_OK;
}

// Rebuilds the list from the stored configuration with one record per local channel. A failed read
// is logged at detail level and replaced by defaults, so a channel without stored settings still
// gets its record. Cameras are absent afterwards, until they report themselves.
uint32_t Conf_VP_Init(CORE_MOD_S *)
{
    g_lstVp.clear();
    const uint32_t u32Num = DEV_GET_ACHANN_NUM();
    for (uint32_t i = 1; i <= u32Num; i++) {
        CONF_VIDEO_PARAM_CB_S stR;
        stR.stResCode = LocalCode(i);
        // The two streams are slots 0 and 2, the pair that Conf_VP_GetVideoStreamParam lists for a
        // local channel.
        stR.u8StreamCnt = 2;
        stR.bHasStreams = true;
        for (uint8_t j = 0; j < 3; j++) {
            CFG_VIDEOIN_MEDIA_S stCfg{};
            stCfg.stResCode = stR.stResCode;
            stCfg.stMedia.u8Slot = j;
            uint32_t u32Ret = Cfg_Get(CFG_VIDEOIN_MEDIA_CMD, &stCfg);
            if (u32Ret != 0) {
                CONF_LOG(BP_LOG_DETAIL, u32Ret, "[%d]Failed to get CFG_VIDEOIN_MEDIA_CMD[%d %d %d %d],sIndex=%d",
                         static_cast<int>(u32Ret), 16, 1, static_cast<int>(i), static_cast<int>(i), j);
                // The slot number is put back after clearing, because later code reads it from the
                // entry and an unset one would pass for another slot.
                stR.astStream[j] = CONF_VIDEO_STREAM_S{};
                stR.astStream[j].u8Slot = j;
            } else {
                stR.astStream[j] = stCfg.stMedia;
            }
        }
        // When this read fails, the record's initial display values are kept, and those are what
        // the driver receives.
        CFG_CHL_AD_S stAd{};
        stAd.stResCode = stR.stResCode;
        uint32_t u32Ret = Cfg_Get(CFG_CHL_AD_CMD, &stAd);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_DETAIL, u32Ret, "[%d]Failed to get CFG_CHL_AD_CMD[%d %d %d %d]",
                     static_cast<int>(u32Ret), 16, 1, static_cast<int>(i), static_cast<int>(i));
        else
            stR.stDisplay = stAd.stParam;
        (void)__Conf_VP_Drv_SetVideoDisplayParam(&stR.stResCode, &stR.stDisplay);
        g_lstVp.push_back(stR);
    }
    return BP_OK;
}

// Takes over the streams and audio a camera reports, creating its record or replacing the old one.
// Settings that are not part of the report, such as display and advanced image values, PTZ data
// and storage type, are carried over from the old record. The record is rebuilt at the end of the
// list, so any earlier pointer to it is invalid after this call.
uint32_t Conf_VP_PutIPCBasicInfo(const VMP_PUT_IPC_BASE_INFO_INNER_MSG_S *pstMsg)
{
    if (pstMsg == nullptr)
        return BP_E_NULL;
    const VMP_RES_CODE_S *pstCode = pstMsg->stResCode.Body();
    CONF_VIDEO_PARAM_CB_S stR;
    // The old record is copied out before it is erased, and the loop ends at once because the
    // iterator is no longer valid. This also keeps a single record per resource code.
    for (auto it = g_lstVp.begin(); it != g_lstVp.end(); ++it) {
        if (memcmp(&it->stResCode, pstCode, sizeof(*pstCode)) == 0) {
            stR = *it;
            g_lstVp.erase(it);
            break;
        }
    }
    stR.bHasStreams = true;
    stR.astStream = {};
    const uint32_t n = pstMsg->stStreamInfo.Count();
    stR.u8StreamCnt = static_cast<uint8_t>(n < 4 ? n : 4);
    stR.stResCode = *pstCode;
    // A fresh report clears the online state; Conf_VP_ProcIPCEvent sets it again with the next
    // event.
    stR.u8Online = 0;
    if (n > 0) {
        const VMP_VIDEO_INFO_V2_S *pst0 = pstMsg->stStreamInfo.At(0);
        // The image format of the camera comes from the second size and frame rate fields of the
        // first entry, while the streams below use the first set.
        stR.u16Width = pst0->u16Width2;
        stR.u16Height = pst0->u16Height2;
        stR.u16FrameRate = pst0->u8FrameRate2;
    }
    for (uint32_t k = 0; k < n; k++) {
        const VMP_VIDEO_INFO_V2_S *pstV = pstMsg->stStreamInfo.At(k);
        const uint8_t s = pstV->u8StreamSlot;
        if (s > 3)
            continue;
        // Entries are placed by their slot number, not by their position in the report. Slots that
        // are not reported stay empty, since the table was cleared above.
        stR.astStream[s] = FromV2(*pstV, CONF_VIDEO_STREAM_S{});
        // The extension list runs parallel to the stream list by position. When it is shorter, the
        // remaining streams get mode 0.
        stR.astStream[s].u8RecStreamMode =
            k < pstMsg->stStreamExt.Count() ? pstMsg->stStreamExt.At(k)->u8RecStreamMode : 0;
        (void)__Conf_VP_DealStorModeUpdate(stR.u32StorType, s, stR.astStream[s].u8RecStreamMode, pstCode);
    }
    stR.bHasAudio = true;
    stR.astAudio = {};
    const uint32_t a = pstMsg->stAvItem.Count();
    /* The table has four entries; a longer report is cut there. */
    stR.u8AudioCnt = static_cast<uint8_t>(a < 4 ? a : 4);
    for (uint32_t k = 0; k < a; k++) {
        const VMP_STREAM_AUDIO_INFO_S *pstA = pstMsg->stAvItem.At(k);
        // Audio entries are also placed by the stream index they carry, which has to fit the table
        // of four. Two entries with the same index leave the later one in place.
        if (pstA->u8StreamIndex > 3)
            continue;
        CONF_AUDIO_STREAM_S &e = stR.astAudio[pstA->u8StreamIndex];
        e.u32Audio = pstA->u32AudioWord;
        e.u8ParamB = static_cast<uint8_t>(pstA->u32ParamB);
        e.u8ParamC = static_cast<uint8_t>(pstA->u32ParamC);
        e.u32ParamA = pstA->u16ParamA;
        e.u8ParamD = static_cast<uint8_t>(pstA->u32ParamD);
        e.u8Index = pstA->u8StreamIndex;
    }
    g_lstVp.push_back(stR);
    return BP_OK;
}

// Applies a camera event to its record: 64 sets the online state to 1, 128 sets it to 2 and 256
// removes the record. Other event numbers are refused before the search, so they do not cause a
// "no record" log line.
uint32_t Conf_VP_ProcIPCEvent(const VMP_RES_CODE_S *pstResCode, uint32_t u32Minor)
{
    if (u32Minor != 64 && u32Minor != 128 && u32Minor != 256)
        return BP_E_PARAM;
    for (auto it = g_lstVp.begin(); it != g_lstVp.end(); ++it) {
        if (memcmp(&it->stResCode, pstResCode, sizeof(*pstResCode)) != 0)
            continue;
        // Returning right after this matters for 256, as the iterator must not be advanced once
        // its record is erased.
        if (u32Minor == 256)
            g_lstVp.erase(it);
        else
            it->u8Online = u32Minor == 64 ? 1 : 2;
        return BP_OK;
    }
    Conf_VP_LogNoRecord(pstResCode, true);
    return BP_E_PARAM;
}

// The result of the record update is ignored on purpose of order: the bandwidth entry of a removed
// camera is deleted even if it had no record.
void Conf_VP_ProcEvent(const VMP_RES_CODE_S *pstResCode, uint32_t u32Minor)
{
    (void)Conf_VP_ProcIPCEvent(pstResCode, u32Minor);
    if (u32Minor == 256)
        NETWORKBW_InputBwDel(pstResCode);
}

// Announces a changed stream as a media event. Size, slot and frame rate come from the stream
// passed in, while the number of active streams is counted from the record, so the record has to
// be updated before this is called. Without a record no event is sent.
void __Conf_SendVideoInfoChangeEvent(uint32_t hMod, const VMP_RES_CODE_S *pstTarget,
                                     const CONF_VIDEO_STREAM_S *pstStream)
{
    const CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(pstTarget);
    if (pstR == nullptr) {
        CONF_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Failed to get video stream info. channel id %u", pstTarget->u8ChlID);
        CONF_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Failed to get StreamCnt");
        return;
    }
    CONF_VIDEO_INFO_EV_S stEv{};
    stEv.stResCode = *pstTarget;
    const uint32_t u32Max = pstR->u8StreamCnt < 4 ? pstR->u8StreamCnt : 4;
    for (uint32_t k = 0; pstR->bHasStreams && k < u32Max; k++)
        stEv.u8StreamNum += pstR->astStream[k].u8Status == 1 && pstR->astStream[k].u8Slot != 2 ? 1 : 0;
    stEv.u8Slot = pstStream->u8Slot;
    stEv.u16Height = pstStream->u16Height;
    stEv.u16Width = pstStream->u16Width;
    stEv.u32FrameRate = pstStream->u32FrameRate;
    BP_EVENT_S stEvent{3, EV_MEDIA_VIDEO_INFO_CHANGED, sizeof(stEv), &stEv};
    uint32_t u32Ret = BP_SendEvent(hMod, &stEvent);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send event. EvTypeMajor(%u), EvTypeMinor(%u)", 3u,
                 EV_MEDIA_VIDEO_INFO_CHANGED);
}

// Takes the display settings of a channel into its record; the driver is not called here. pvElem
// must not be null. The element is copied to a local structure first, so the caller's buffer needs
// no particular alignment.
void CONF_Save_VideoParamInfo(const void *pvElem)
{
    CONF_VP_ELEM_S stElem{};
    memcpy(&stElem, pvElem, sizeof(stElem));
    CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(&stElem.stResCode);
    if (pstR == nullptr) {
        Conf_VP_LogNoRecord(&stElem.stResCode);
        return;
    }
    pstR->stDisplay = stElem.stParam;
}

// Replaces the whole advanced image block of a record, the same block that Conf_VP_PutIPCImageInfo
// puts together from a camera's six parts. An unknown channel returns an error and no record is
// created.
uint32_t Conf_VP_SetAdvancedImageParam(const void *pvElem)
{
    if (pvElem == nullptr)
        return BP_E_PARAM;
    CONF_ADV_IMAGE_ELEM_S stElem{};
    memcpy(&stElem, pvElem, sizeof(stElem));
    CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(&stElem.stResCode);
    if (pstR == nullptr) {
        Conf_VP_LogNoRecord(&stElem.stResCode);
        return BP_E_GENERAL;
    }
    memcpy(pstR->au8AdvImage, stElem.au8Block, sizeof(pstR->au8AdvImage));
    return BP_OK;
}

// Updates the image format in the record and then announces the change with the record's main
// stream. pvElem must not be null.
void __CONF_Save_ImageFormatInfo(const void *pvElem)
{
    CONF_IMAGE_FORMAT_ELEM_S stElem{};
    memcpy(&stElem, pvElem, sizeof(stElem));
    CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(&stElem.stResCode);
    if (pstR == nullptr) {
        Conf_VP_LogNoRecord(&stElem.stResCode);
        return;
    }
    pstR->u16Height = stElem.u16Height;
    pstR->u16Width = stElem.u16Width;
    pstR->u16FrameRate = stElem.u8FrameRate;
    __Conf_SendVideoInfoChangeEvent(gpstConfMod->stMod.hModHandle, &stElem.stResCode, &pstR->astStream[0]);
}

// Stores the image settings reported by a camera. If they arrive before the basic information, a
// record is created here, and Conf_VP_PutIPCBasicInfo later keeps these settings when it adds the
// streams.
uint32_t Conf_VP_PutIPCImageInfo(const VMP_RES_CODE_S *pstResCode, const VMP_PUT_IPC_IMAGE_INFO_INNER_MSG_S *pstMsg)
{
    if (pstResCode == nullptr || pstMsg == nullptr)
        return BP_E_NULL;
    CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(pstResCode);
    if (pstR == nullptr) {
        CONF_VIDEO_PARAM_CB_S stNew;
        stNew.stResCode = *pstResCode;
        g_lstVp.push_back(stNew);
        pstR = &g_lstVp.back();
    }
    memcpy(pstR->stDisplay.au8Display, pstMsg->stImageBase.Body(), 4);
    memcpy(pstR->stDisplay.au8Ext, pstMsg->stImageExt.Body(), 5);
    uint8_t *p = pstR->au8AdvImage;
    // The six parts lie one after the other in the block: 40 bytes at 0, 8 at 40, 16 at 48, 12 at
    // 64, 8 at 76 and 8 at 84, which makes 92 bytes. A change to one length shifts every offset
    // after it.
    memcpy(p, pstMsg->stImageParam1.Body(), 40);
    memcpy(p + 40, pstMsg->stImageParam2.Body(), 8);
    memcpy(p + 48, pstMsg->stImageParam3.Body(), 16);
    memcpy(p + 64, pstMsg->stImageParam4.Body(), 12);
    memcpy(p + 76, pstMsg->stImageParam5.Body(), 8);
    memcpy(p + 84, pstMsg->stImageParam6.Body(), 8);
    pstR->u32ImageStatus = 1;
    return BP_OK;
}

/* ---- Requests ---- */

uint32_t CONF_ProcQueryStreamInfoReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    // Answers with the streams, image format and storage type of one channel. Up to the creation
    // of the response, errors go out through CONF_SendCommRsp on the request; after that, through
    // CONF_SendObjRsp on the message object.
    auto *pstMsg = VMP_As<VMP_QUERY_STREAM_INFO_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", VMP_MSG_QUERY_STREAM_INFO);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
    }
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    // The name starts out empty and the result of the read is ignored, so a missing name does not
    // fail the query.
    CFG_CHL_NAME_S stName{stCode, {}};
    (void)Cfg_Get(CFG_CHL_NAME_CMD, &stName);
    const CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(&stCode);
    if (pstR == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to Get video stream info. err[%u]", 102u);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_PARAM);
    }
    const uint32_t n = pstR->bHasStreams ? pstR->u8StreamCnt : 0;
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg[%d]", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // Counts and presence flags have to be set before VMP_Encode_Rsp, and the bodies are filled
    // after it. The image format is included for cameras, not for local channels.
    pstMsg->stVideoInfoV1.SetCount(n);
    pstMsg->stVideoInfoV2.SetCount(n);
    pstMsg->stExtendStream.SetCount(n);
    pstMsg->stStorType.u32Present = 1;
    pstMsg->stImageFormat.u32Present = stCode.u8DevType == 17 ? 1 : 0;
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg[%d]", static_cast<int>(u32Ret));
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    // The storage type is read from the configuration rather than from the record. If that fails,
    // the response carries the preset 0.
    CFG_STOR_STREAM_S stStor{stCode, 0, {}};
    if (Cfg_Get(CFG_STOR_STREAM_CMD, &stStor) != 0)
        CONF_LOG(BP_LOG_DETAIL, 0, "Cfg_Get failed. ulCmdType=%lu", 100ul);
    (void)Conf_VP_GetVideoStreamParam(&stCode, n, [&](uint32_t i) {
        return CONF_STREAM_IES_S{pstMsg->stVideoInfoV1.At(i), pstMsg->stVideoInfoV2.At(i),
                                 pstMsg->stExtendStream.At(i)};
    });
    VMP_FillChlHeader(pstMsg->stChlHeader.Body(), &stCode, stName.szName);
    if (pstMsg->stImageFormat.u32Present != 0) {
        pstMsg->stImageFormat.Body()->u16Width = pstR->u16Width;
        pstMsg->stImageFormat.Body()->u16Height = pstR->u16Height;
        pstMsg->stImageFormat.Body()->u8FrameRate = static_cast<uint8_t>(pstR->u16FrameRate);
    }
    pstMsg->stStorType.Body()->u32Value = stStor.u8StorType;
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}

uint32_t CONF_ProcSetStreamInfoReqMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    // Changes the streams of one or more channels. For a local channel the request goes to "stor"
    // and the records here are left alone. For a camera the bandwidth is admitted first, then
    // "oag_ctrl" gets the request, and the records are updated last, when the other modules have
    // accepted it.
    auto *pstMsg = VMP_As<VMP_SET_STREAM_INFO_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 505);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    if (stCode.u8DevType == 16) {
        u32Ret = __CONF_VmpMsgToOther("stor", pstMsg, pstMod);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to __CONF_VmpMsgToOther, err=%d", static_cast<int>(u32Ret));
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        }
    } else if (stCode.u8DevType == 17) {
        u32Ret = CONF_ReviseStreamJudge(pstMsg);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to CONF_ReviseStreamJudge, err=%u", u32Ret);
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        }
        u32Ret = __CONF_VmpMsgToOther("oag_ctrl", pstMsg, pstMod);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to __CONF_VmpMsgToOther, err=%d", static_cast<int>(u32Ret));
            // The new rates were already admitted for all camera targets, so all of them are
            // rolled back. If the rollback itself fails, its code replaces the forwarding error in
            // the response.
            const std::vector<VMP_RES_CODE_S> vecTargets = CONF_Targets(pstMsg);
            uint32_t u32Back = RollbackTargets(vecTargets, vecTargets.size());
            if (u32Back != 0) {
                CONF_LOG(BP_LOG_ERROR, u32Back, "Failed to CONF_RollbackStreamParam, err=%u", u32Back);
                u32Ret = u32Back;
            }
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        }
    }
    if (pstMsg->stStorType.u32Present != 0) {
        u32Ret = __CONF_SendStorTypeVmpMsg(pstMsg);
        if (u32Ret != 0)
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    if (stCode.u8DevType != 17)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, 0);
    CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(&stCode);
    if (pstR == nullptr) {
        // By now "oag_ctrl" has accepted the change, so the request is answered with success even
        // though there is no record to update.
        Conf_VP_LogNoRecord(&stCode);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, 0);
    }
    const uint32_t n = pstMsg->stVideoInfoV1.Count();
    const bool bV2 = pstMsg->stVideoInfoV2.Count() != 0;
    const bool bExt = pstMsg->stExtendStream.Count() != 0;
    const std::vector<VMP_RES_CODE_S> vecTargets = CONF_Targets(pstMsg);
    for (uint32_t i = 0; i < n && i < pstR->u8StreamCnt && i < 4; i++) {
        // The stored stream serves as the base, so its recording mode is kept when the message has
        // no extension element to override it.
        CONF_VIDEO_STREAM_S stStream = pstR->astStream[i];
        stStream = bV2 ? FromV2(*pstMsg->stVideoInfoV2.At(i), stStream) : FromV1(*pstMsg->stVideoInfoV1.At(i), stStream);
        if (bExt)
            stStream.u8RecStreamMode = pstMsg->stExtendStream.At(i)->u8RecStreamMode;
        // Each stream is stored for every target before the next stream is taken. The event
        // follows the store because it counts the active streams from the updated record.
        for (const VMP_RES_CODE_S &stT : vecTargets) {
            u32Ret = Conf_VP_SetVideoStreamParam(&stT, stStream, pstMsg);
            if (u32Ret != 0) {
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set video stream param, err=%d", static_cast<int>(u32Ret));
                return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
            }
            __Conf_SendVideoInfoChangeEvent(hMod, &stT, &stStream);
        }
    }
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, 0);
}

uint32_t CONF_ProcQryStreamVideoInfoListReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    // Lists the active streams of several channels in one response. The response is created before
    // the request is decoded, so decode and login errors can be sent on the message object.
    auto *pstMsg = VMP_As<VMP_QRY_STREAM_VIDEO_INFO_LIST_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg.");
        return u32Ret;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg, command = %u.", VMP_MSG_QRY_STREAM_VIDEO_INFO_LIST);
        CONF_SendObjRsp(pstMsg, CONF_E_DECODE);
        return u32Ret;
    }
    /* Stream sizes are shown to logged-in clients only. */
    if ((u32Ret = CORE_CheckLiveCaller(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, pstMsg->stUserLog.Body())) !=
        0) {
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    const uint32_t u32Num = pstMsg->stResCode.Count();
    // One list entry per requested channel, in the same order, so entry i answers code i.
    pstMsg->stList.SetCount(u32Num);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg.");
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    for (uint32_t i = 0; i < u32Num; i++) {
        const VMP_RES_CODE_S *pstCode = pstMsg->stResCode.At(i);
        VMP_CHL_STREAM_VIDEO_INFO_S *pstOut = pstMsg->stList.At(i);
        const CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(pstCode);
        if (pstR == nullptr || !pstR->bHasStreams) {
            CONF_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Failed to get video stream info. channel id %u", pstCode->u8ChlID);
            CONF_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Failed to fill chl video stream info. channel id %u", pstCode->u8ChlID);
            // An unknown channel does not fail the request. Its entry is left as the encode call
            // made it, without a resource code, and the others are still filled.
            continue;
        }
        pstOut->stResCode = *pstCode;
        const uint32_t u32Max = pstR->u8StreamCnt < 4 ? pstR->u8StreamCnt : 4;
        // All four slots are looked at and the stream count limits the entries written, not the
        // slots visited. With slots 0, 1 and 3 on and a count of 3, slot 2 is passed over and slot
        // 3 still becomes the third entry.
        for (uint32_t s = 0; s < 4 && pstOut->u32Num < u32Max; s++) {
            const CONF_VIDEO_STREAM_S &st = pstR->astStream[s];
            if (st.u8Status != 1 || st.u8Slot == 2)
                continue;
            VMP_CHL_STREAM_ENTRY_S &e = pstOut->astStream[pstOut->u32Num++];
            e.u8StreamSlot = st.u8Slot;
            e.u16Height = st.u16Height;
            e.u16Width = st.u16Width;
            e.u32FrameRate = st.u32FrameRate;
        }
    }
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}
