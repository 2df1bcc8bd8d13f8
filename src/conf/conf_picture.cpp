/*
 * Picture adjustment (702, 703), stream audio (751, 752) and the two
 * encoding switches (685, 686).
 */
#include <cstring>
#include <vector>

#include "src/conf/conf_handlers.h"
#include "src/conf/conf_proxy.h"
#include "src/conf/conf_vp.h"
#include "src/frame/user_func.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// Applies one local channel's display values in three steps: driver, stored configuration,
// in-memory record. The driver's result is discarded, so a driver error neither stops the save nor
// reaches the requester. Only a failed save or a missing record makes this return non-zero.
uint32_t SetLocalDisplay(const VMP_SET_VIDEO_PARAMETER_MSG_S *pstMsg, const VMP_RES_CODE_S &stT)
{
    CONF_DISPLAY_PARAM_S stBlock{};
    memcpy(stBlock.au8Display, pstMsg->stDisplay.Body(), sizeof(stBlock.au8Display));
    (void)__Conf_VP_Drv_SetVideoDisplayParam(&stT, &stBlock);
    CFG_CHL_AD_S stAd{stT, stBlock};
    uint32_t u32Ret = Cfg_Set(CFG_CHL_AD_CMD, &stAd);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[%d]Failed to set CFG_CHL_AD_CMD.", static_cast<int>(u32Ret));
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[%u]Failed to set local displayParam", u32Ret);
        return u32Ret;
    }
    // The in-memory record is changed last because CONF_ProcQueryVideoParameterReqMsg answers from
    // it. When the save above fails, queries go on returning the old values.
    CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(&stT);
    if (pstR == nullptr) {
        Conf_VP_LogNoRecord(&stT);
        return BP_E_PARAM;
    }
    pstR->stDisplay = stBlock;
    return BP_OK;
}

// Builds one request covering the channels queued in pstCtx and commits it. The caller has checked
// that the context is not empty, so the loop below runs at least once and stLast holds real
// values. On a non-zero return the context still belongs to the caller, which frees it and answers
// the requester itself.
uint32_t __CONF_ProxyVideoParmCfgReqMsg(CONF_PROXY_CTX_S *pstCtx, const VMP_SET_VIDEO_PARAMETER_MSG_S *pstReq)
{
    uint32_t u32Num = 0;
    void **ppvElems = CONF_Proxy_DupElem(pstCtx, &u32Num);
    if (ppvElems == nullptr)
        return BP_E_GENERAL;
    VMP_OBJ_PTR<VMP_SET_VIDEO_PARAMETER_INNER_MSG_S> pstObj(
        VMP_CreateSetVideoParameterInnerMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create vmp msg.");
        return BP_E_NOMEM;
    }
    // The element count and the presence flag are set before VMP_Encode_Req, and the contents are
    // written after it. The other encoders here keep the same order: shape first, encode, then
    // fill.
    pstObj->stResCode.SetCount(u32Num);
    pstObj->stDisplayExt.u32Present = pstReq->stDisplayExt.u32Present;
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret == 0) {
        CONF_VP_ELEM_S stLast{};
        for (uint32_t i = 0; i < u32Num; i++) {
            // Queued elements come back as untyped pointers, so each is copied into a typed local
            // instead of being read through a cast.
            memcpy(&stLast, ppvElems[i], sizeof(stLast));
            *pstObj->stResCode.At(i) = stLast.stResCode;
        }
        // One display block serves all the channels in the message, taken from the last element.
        // That works because the caller wrote the same four request bytes into every element. The
        // extension bytes can differ between elements only when the request left them out, and in
        // that case they are not sent.
        memcpy(pstObj->stDisplay.Body(), stLast.stParam.au8Display, 4);
        if (pstObj->stDisplayExt.u32Present != 0)
            memcpy(pstObj->stDisplayExt.Body(), stLast.stParam.au8Ext, 5);
        VMP_SetReqMsgHead(VMP_MSG_SET_VIDEO_PARAMETER_INNER, gpstConfMod->u32ReqCounter.load(),
                          gpstConfMod->stMod.u32ModId, 0, gpstConfMod->stMod.hModHandle, pstObj.get());
        u32Ret = CONF_Proxy_Commit(pstCtx, pstObj->pstReqMsg);
    }
    // Reached whether the encode or the commit succeeded or failed, so the request buffer is
    // released here in each case. The null check covers an encode that left no buffer behind.
    if (pstObj->pstReqMsg != nullptr)
        BP_FreeMsgData(pstObj->pstReqMsg);
    return u32Ret;
}

// Channel and stream index are filled in before the read because Cfg_Get receives them in the same
// structure that it fills. Everything else starts at zero, so nothing from an earlier use of
// pstOut is carried over.
uint32_t ReadStreamAudio(uint8_t u8ChlIdx, uint8_t u8Stream, CFG_STREAM_AUDIO_S *pstOut)
{
    *pstOut = CFG_STREAM_AUDIO_S{};
    pstOut->u8ChlIndex = u8ChlIdx;
    pstOut->u8StreamIndex = u8Stream;
    return Cfg_Get(CFG_STREAM_AUDIO_CMD, pstOut);
}

} // namespace

// Answers from the in-memory record alone, with no configuration read and no request to a camera.
// Failures before the response exists go out through CONF_SendCommRsp on the request message;
// later ones use the response object.
uint32_t CONF_ProcQueryVideoParameterReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_VIDEO_PARAMETER_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", VMP_MSG_QUERY_VIDEO_PARAMETER);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
    }
    const CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(pstMsg->stResCode.Body());
    if (pstR == nullptr) {
        Conf_VP_LogNoRecord(pstMsg->stResCode.Body());
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get video display paramater, err[%d]", 102);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_PARAM);
    }
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret == 0)
        u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    memcpy(pstMsg->stDisplay.Body(), pstR->stDisplay.au8Display, 4);
    memcpy(pstMsg->stDisplayExt.Body(), pstR->stDisplay.au8Ext, 5);
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}

// The device type of the requested code picks one path for all targets: type 16 is applied here
// and answered at once, other types are queued for the proxy and answered later. One request
// therefore never mixes the two.
uint32_t CONF_ProcSetVideoParameterReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_VIDEO_PARAMETER_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 506);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    CONF_PROXY_CTX_S *pstCtx = CONF_Proxy_Alloc(hMod, pstMsg->pstReqMsg);
    if (pstCtx == nullptr)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_NOMEM);
    for (const VMP_RES_CODE_S &stT : CONF_Targets(pstMsg)) {
        if (stCode.u8DevType == 16) {
            u32Ret = SetLocalDisplay(pstMsg, stT);
        } else {
            const CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(&stT);
            if (pstR == nullptr) {
                Conf_VP_LogNoRecord(&stT);
                u32Ret = BP_E_PARAM;
            } else {
                // The element starts from the stored parameters and the request is laid over it. A
                // request without the extension thus carries the channel's current five extension
                // bytes in its element. The in-memory record itself is not changed on this path.
                CONF_VP_ELEM_S stElem{stT, pstR->stDisplay};
                memcpy(stElem.stParam.au8Display, pstMsg->stDisplay.Body(), 4);
                if (pstMsg->stDisplayExt.u32Present != 0)
                    memcpy(stElem.stParam.au8Ext, pstMsg->stDisplayExt.Body(), 5);
                CONF_Proxy_AddElem(pstCtx, &stElem, sizeof(stElem));
            }
        }
        // The first failing target ends the loop, and the check below then keeps queued elements
        // from being sent. Local targets handled before the failure keep their new values.
        if (u32Ret != 0)
            break;
    }
    // The context is empty when the targets were local, and control then falls through to the
    // immediate answer. After a successful push the function must leave without freeing pstCtx or
    // replying, since both are left to the later camera answer.
    if (u32Ret == 0 && CONF_Proxy_IsEmpty(pstCtx) == 0) {
        u32Ret = __CONF_ProxyVideoParmCfgReqMsg(pstCtx, pstMsg);
        if (u32Ret == 0)
            return 0; /* answered when the camera side answers */
    }
    // Logs the code that was requested, which need not be the target that failed.
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set video display paramater[%u %u %u %u]", stCode.u8DevType,
                 stCode.u8ResType, stCode.u8MappingChlIndex, stCode.u8ChlID);
    CONF_Proxy_Free(pstCtx);
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
}

// The response is created before the request is decoded, so the later error exits can answer
// through it. The requester gets a general code such as CONF_E_CFG_GET, while the return value
// keeps the underlying error.
uint32_t CONF_ProcQryStreamAudioInfoMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_STREAM_AUDIO_INFO_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response message.[err:%u]", u32Ret);
        return u32Ret;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request message.[err:%u]", u32Ret);
        CONF_SendObjRsp(pstMsg, CONF_E_DECODE);
        return u32Ret;
    }
    // Channel IDs count from 1 and configuration indexes from 0, so ID 1 reads index 0. The cast
    // turns an ID of 0 into 255.
    const uint8_t u8ChlIdx = static_cast<uint8_t>(pstMsg->stResCode.Body()->u8ChlID - 1);
    pstMsg->stAudio.SetCount(3);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response message.[err:%u]", u32Ret);
        CONF_SendObjRsp(pstMsg, CONF_E_ENCODE);
        return u32Ret;
    }
    for (uint8_t i = 0; i < 3; i++) {
        CFG_STREAM_AUDIO_S stAudio{};
        u32Ret = ReadStreamAudio(u8ChlIdx, i, &stAudio);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get stream audio info.[err:%u]", u32Ret);
            CONF_SendObjRsp(pstMsg, CONF_E_CFG_GET);
            return u32Ret;
        }
        pstMsg->stAudio.At(i)->u8StreamIndex = i;
        pstMsg->stAudio.At(i)->u32AudioWord = stAudio.u32Audio;
    }
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}

// Works in a fixed order: read the old values, tell media what changed, then store. A failure in
// either of the first two steps returns before anything is written to the configuration.
uint32_t CONF_ProcSetStreamAudioInfoMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_STREAM_AUDIO_INFO_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 565);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    const uint8_t u8ChlIdx = static_cast<uint8_t>(stCode.u8ChlID - 1);
    // At most three entries are taken; from a request with five, the last two are ignored.
    const uint32_t u32N = pstMsg->stAudio.Count() < 3 ? pstMsg->stAudio.Count() : 3;
    std::vector<CFG_STREAM_AUDIO_S> vecNew;
    for (uint32_t k = 0; k < u32N; k++) {
        CFG_STREAM_AUDIO_S st{};
        st.u8ChlIndex = u8ChlIdx;
        st.u8StreamIndex = pstMsg->stAudio.At(k)->u8StreamIndex;
        st.u32Audio = pstMsg->stAudio.At(k)->u32AudioWord;
        vecNew.push_back(st);
    }
    /* The changes only: media rebuilds the flows of those streams. */
    std::vector<CFG_STREAM_AUDIO_S> vecChanges;
    // All three streams are read even if the request names only one, and a single failed read
    // rejects the request. Example: with stream 0 stored as 5 and stream 2 as 9, a request of 0=5
    // and 2=8 puts only stream 2 in vecChanges, though both entries are stored later.
    for (uint8_t s = 0; s < 3; s++) {
        CFG_STREAM_AUDIO_S stOld{};
        u32Ret = ReadStreamAudio(u8ChlIdx, s, &stOld);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get stream[%u] audio info.[err:%u]", s, u32Ret);
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to check AudioInfo change.[err:%u]", u32Ret);
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        }
        for (const CFG_STREAM_AUDIO_S &stNew : vecNew)
            if (stNew.u8StreamIndex == s && stNew.u32Audio != stOld.u32Audio)
                vecChanges.push_back(stNew);
    }
    VMP_OBJ_PTR<VMP_SET_STREAM_AUDIO_INFO_INNER_MSG_S> pstInner(
        VMP_CreateSetStreamAudioInfoInnerMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr));
    if (pstInner == nullptr) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_NO_CODEC, "Failed to create vmp message.[err:%u]", CONF_E_NO_CODEC);
        CONF_LOG(BP_LOG_ERROR, CONF_E_NO_CODEC, "Failed to forward message to MEDIA module.[err:%u]", CONF_E_NO_CODEC);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_NO_CODEC);
    }
    // The count may be zero when nothing differs; the message is still sent, with an empty list.
    pstInner->stAudio.SetCount(static_cast<uint32_t>(vecChanges.size()));
    u32Ret = VMP_Encode_Req(pstInner.get());
    if (u32Ret == 0) {
        *pstInner->stResCode.Body() = stCode;
        for (size_t i = 0; i < vecChanges.size(); i++) {
            pstInner->stAudio.At(static_cast<uint32_t>(i))->u8StreamIndex = vecChanges[i].u8StreamIndex;
            pstInner->stAudio.At(static_cast<uint32_t>(i))->u32AudioWord = vecChanges[i].u32Audio;
        }
        u32Ret = CONF_SendInner("media", VMP_MSG_SET_STREAM_AUDIO_INFO_INNER, pstInner.get(), true);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send request message.[err:%u]", u32Ret);
    } else {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode request message.[err:%u]", u32Ret);
        // Only the failed-encode branch frees the buffer here. Once it has been handed to
        // CONF_SendInner, this function does not touch it again.
        if (pstInner->pstReqMsg != nullptr)
            BP_FreeMsgData(pstInner->pstReqMsg);
    }
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to forward message to MEDIA module.[err:%u]", u32Ret);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // Stores every accepted entry, changed or not, in request order, so the later of two entries
    // for one stream wins.
    for (const CFG_STREAM_AUDIO_S &st : vecNew) {
        if (Cfg_Set(CFG_STREAM_AUDIO_CMD, &st) != 0) {
            CONF_LOG(BP_LOG_ERROR, CONF_E_CFG_SET, "Failed to set stream audio info.[err:%u]", CONF_E_CFG_SET);
            CONF_LOG(BP_LOG_ERROR, CONF_E_CFG_SET, "Failed to save AudioInfo.[err:%u]", CONF_E_CFG_SET);
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_CFG_SET);
        }
    }
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, 0);
}

// Each step runs only while u32Ret is still 0, so the first error skips the rest and arrives at
// the single reply at the end. The same code is both sent and returned.
uint32_t CONF_ProcQryAutoStreamTypeMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_AUTO_STREAM_TYPE_CONF_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg.");
        return u32Ret;
    }
    CFG_U32_S stType{}, stSmart{};
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode req msg");
    if (u32Ret == 0 && (u32Ret = Cfg_Get(CFG_STREAM_TYPE_CMD, &stType)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get stream type cfg.");
    if (u32Ret == 0 && (u32Ret = Cfg_Get(CFG_SMART_ENCODE_CMD, &stSmart)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get smart encode type cfg.");
    if (u32Ret == 0 && VMP_Encode_Rsp(pstMsg) != 0) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_ENCODE, "Failed to encode response msg.");
        u32Ret = CONF_E_ENCODE;
    }
    if (u32Ret == 0) {
        // Stored values are 32 bits wide but the message fields hold 16, so only the low half is
        // sent: 65537 would go out as 1.
        pstMsg->stAutoStreamType.Body()->u16Value = static_cast<uint16_t>(stType.u32Value);
        pstMsg->stSmartEncodeType.Body()->u16Value = static_cast<uint16_t>(stSmart.u32Value);
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Both switches are optional, and an absent one leaves its stored value alone. They are saved one
// after the other, so if the second save fails the first stays in place and the requester gets the
// error.
uint32_t CONF_ProcSetAutoStreamTypeMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_AUTO_STREAM_TYPE_CONF_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, 0, 0);
    if (u32Ret != 0)
        return u32Ret;
    if (pstMsg->stAutoStreamType.u32Present != 0) {
        CFG_U32_S st{pstMsg->stAutoStreamType.Body()->u16Value};
        if ((u32Ret = Cfg_Set(CFG_STREAM_TYPE_CMD, &st)) != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set stream type cfg.");
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        }
    }
    if (pstMsg->stSmartEncodeType.u32Present != 0) {
        CFG_U32_S st{pstMsg->stSmartEncodeType.Body()->u16Value};
        if ((u32Ret = Cfg_Set(CFG_SMART_ENCODE_CMD, &st)) != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set smart encode type cfg.");
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        }
    }
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, 0);
}
