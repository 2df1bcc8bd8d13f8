/*
 * Image settings of camera channels: advanced image parameters (725,
 * 726), the camera's defaults (727) and the status that says whether the
 * stored settings are current (728), the capture format (764), the image
 * template (1710, 1711) and the camera side's reports (10126, 10134).
 */
#include <cstring>
#include <vector>

#include "src/conf/conf_handlers.h"
#include "src/conf/conf_proxy.h"
#include "src/conf/conf_vp.h"
#include "src/frame/user_func.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

/* The image restore and template set log a refused right this way. */
constexpr CONF_OPENING_LOG_S kAuthErrEq{
    nullptr, [](uint32_t u32Err) { CONF_LOG(BP_LOG_ERROR, u32Err, "Failed to check auth, err=%u", u32Err); }};

/* The camera channel's record; 50103 for another channel, 102 without
 * record. */
uint32_t IpcRecord(const VMP_RES_CODE_S *pstCode, CONF_VIDEO_PARAM_CB_S **ppstR)
{
    // The type is tested before the lookup, so a channel of another type gets CONF_E_NOT_IPC
    // whether or not it has a record. On this path *ppstR is left untouched, which is why callers
    // start it at nullptr.
    if (pstCode->u8DevType != 17) {
        CONF_LOG(BP_LOG_DETAIL, CONF_E_NOT_IPC, "DevType is not digital encoder.");
        return CONF_E_NOT_IPC;
    }
    *ppstR = Conf_VP_Find(pstCode);
    // Callers must test the return value before using the pointer: on this path it has been set to
    // null.
    if (*ppstR == nullptr) {
        Conf_VP_LogNoRecord(pstCode);
        return BP_E_PARAM;
    }
    return BP_OK;
}

/* IEs 711-716 <-> the 92-byte block, in one place for both directions. */
template <class T>
void BlockFromIes(const T *pstMsg, uint8_t *p)
{
    // The parts lie back to back: 40 bytes at 0, 8 at 40, 16 at 48, 12 at 64, 8 at 76 and 8 at 84,
    // ending at 84 + 8 = 92. The block travels as raw bytes, so a size or offset changed here must
    // change in BlockToIes too.
    memcpy(p, pstMsg->stExposure.Body(), 40);
    memcpy(p + 40, pstMsg->stSlowShutter.Body(), 8);
    memcpy(p + 48, pstMsg->stBacklightWdr.Body(), 16);
    memcpy(p + 64, pstMsg->stDayNight.Body(), 12);
    memcpy(p + 76, pstMsg->stWhiteBalance.Body(), 8);
    memcpy(p + 84, pstMsg->stDefog.Body(), 8);
}

// Serves both the query response and the inner set request. Either caller encodes the message
// first and then copies the block into its bodies.
template <class T>
void BlockToIes(const uint8_t *p, T *pstMsg)
{
    memcpy(pstMsg->stExposure.Body(), p, 40);
    memcpy(pstMsg->stSlowShutter.Body(), p + 40, 8);
    memcpy(pstMsg->stBacklightWdr.Body(), p + 48, 16);
    memcpy(pstMsg->stDayNight.Body(), p + 64, 12);
    memcpy(pstMsg->stWhiteBalance.Body(), p + 76, 8);
    memcpy(pstMsg->stDefog.Body(), p + 84, 8);
}

/* Builds the inner request of a proxied setting from the context's
 * elements and commits it. fnFill(object, elements, count) fills the
 * encoded object. */
template <class T, class Fill>
uint32_t ProxySend(CONF_PROXY_CTX_S *pstCtx, T *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF),
                   uint16_t u16Inner, Fill fnFill)
{
    uint32_t u32Num = 0;
    // Flattens the context's elements into an array of u32Num pointers. They are untyped, so
    // fnFill has to know which struct the caller added.
    void **ppvElems = CONF_Proxy_DupElem(pstCtx, &u32Num);
    if (ppvElems == nullptr)
        return BP_E_GENERAL;
    // The smart pointer releases the message object on each return below; the request data hanging
    // off it is released separately at the end.
    VMP_OBJ_PTR<T> pstObj(pfnCreate(gpstConfMod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create vmp msg.");
        return BP_E_NOMEM;
    }
    // fnFill runs twice. This first pass, before the encoding, may only set element counts; the
    // second writes the values into the encoded message. With two channels, 726 sets the count to
    // 2 here and fills entries 0 and 1 afterwards.
    uint32_t u32Ret = fnFill(pstObj.get(), ppvElems, u32Num, true);
    if (u32Ret == 0)
        u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret == 0) {
        (void)fnFill(pstObj.get(), ppvElems, u32Num, false);
        VMP_SetReqMsgHead(u16Inner, gpstConfMod->u32ReqCounter.load(), gpstConfMod->stMod.u32ModId, 0,
                          gpstConfMod->stMod.hModHandle, pstObj.get());
        u32Ret = CONF_Proxy_Commit(pstCtx, pstObj->pstReqMsg);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to proxy commit.");
    } else {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode req msg.");
    }
    // The request data is freed here whether the commit worked, the commit failed or the encoding
    // failed, so nothing may use it after this function returns.
    if (pstObj->pstReqMsg != nullptr)
        BP_FreeMsgData(pstObj->pstReqMsg);
    // On an error the context still belongs to the caller, which has to free it. After a 0 the
    // callers leave it alone.
    return u32Ret;
}

// The shared start of handlers that answer a failed decode. The reply has gone out by the time an
// error is returned, so the caller must return at once and not send a second one.
template <class T>
uint32_t DecodeOr50101(T *pstMsg)
{
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        // The decoder's own code appears in the log alone; the requester and the caller both get
        // CONF_E_DECODE.
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg, command=%u, err=%u",
                 pstMsg->pstReqMsg->u16Command, u32Ret);
        (void)CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, CONF_E_DECODE);
        return CONF_E_DECODE;
    }
    return BP_OK;
}

} // namespace

// Each step runs only while u32Ret is 0, so the first failure skips the rest, and the one send at
// the end carries either the filled response or the error code.
uint32_t CONF_ProcQryAdvancedImageParaReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_ADVANCED_IMAGE_PARA_MSG_S>(pstObj);
    uint32_t u32Ret = DecodeOr50101(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    CONF_VIDEO_PARAM_CB_S *pstR = nullptr;
    // Tested here as well as in IpcRecord, so that a channel of another type is refused before a
    // response is created and encoded.
    if (pstMsg->stResCode.Body()->u8DevType != 17)
        u32Ret = CONF_E_NOT_IPC;
    if (u32Ret == 0 && (u32Ret = VMP_CreateRspMsg(pstMsg, nullptr)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg, err=%u", u32Ret);
    if (u32Ret == 0 && (u32Ret = VMP_Encode_Rsp(pstMsg)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%u", u32Ret);
    if (u32Ret == 0 && (u32Ret = IpcRecord(pstMsg->stResCode.Body(), &pstR)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get advanced image paramater, err=%u", u32Ret);
    // The block goes in after the encoding, since it is written straight into the bodies of the
    // encoded response.
    if (u32Ret == 0)
        BlockToIes(pstR->au8AdvImage, pstMsg);
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Applies one block of settings to all targets of the request, or to none. The new values are
// handed to the proxy and are not written to the record here.
uint32_t CONF_ProcSetAdvancedImageParaReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_ADVANCED_IMAGE_PARA_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    // A refusal is returned without a reply from this function. The restore and template handlers
    // pass 0 in place of 506 and call CONF_OptLog themselves after their type check.
    uint32_t u32Ret = CONF_SetOpening<true>(pstMsg, CONF_E_DECODE, 506);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    if (stCode.u8DevType != 17)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_NOT_IPC);
    // From here on, each path that does not end in a successful ProxySend must reach
    // CONF_Proxy_Free.
    CONF_PROXY_CTX_S *pstCtx = CONF_Proxy_Alloc(hMod, pstMsg->pstReqMsg);
    if (pstCtx == nullptr)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_NOMEM);
    for (const VMP_RES_CODE_S &stT : CONF_Targets(pstMsg)) {
        const CONF_VIDEO_PARAM_CB_S *pstR = Conf_VP_Find(&stT);
        if (pstR == nullptr) {
            Conf_VP_LogNoRecord(&stT);
            // The loop goes on after a target without record, so each such target gets logged, but
            // the error stops the whole request. With three targets and no record for the second,
            // two elements are added, nothing is sent, and the context is freed.
            u32Ret = BP_E_GENERAL;
            continue;
        }
        // An element is the target's code followed by the block; the block is the same for all
        // targets of one request.
        CONF_ADV_IMAGE_ELEM_S stElem{stT, {}};
        BlockFromIes(pstMsg, stElem.au8Block);
        CONF_Proxy_AddElem(pstCtx, &stElem, sizeof(stElem));
    }
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set advanced image paramater.");
    } else {
        u32Ret = ProxySend(pstCtx, VMP_CreateSetAdvancedImageParaInnerMsg, VMP_MSG_SET_ADVANCED_IMAGE_PARA_INNER,
                           [](VMP_SET_ADVANCED_IMAGE_PARA_INNER_MSG_S *pstIn, void **ppv, uint32_t n, bool bCount) {
                               if (bCount) {
                                   pstIn->stResCode.SetCount(n);
                                   return BP_OK;
                               }
                               // Declared outside the loop on purpose: after it, stE still holds
                               // the last element, whose block fills the message's single set of
                               // image IEs. That is enough because the elements differ in their
                               // code alone.
                               CONF_ADV_IMAGE_ELEM_S stE{};
                               for (uint32_t i = 0; i < n; i++) {
                                   memcpy(&stE, ppv[i], sizeof(stE));
                                   *pstIn->stResCode.At(i) = stE.stResCode;
                               }
                               BlockToIes(stE.au8Block, pstIn);
                               return BP_OK;
                           });
        // After a successful commit neither the context is freed nor a reply sent here; doing
        // either would fall through to the failure exit below.
        if (u32Ret == 0)
            return 0;
    }
    CONF_Proxy_Free(pstCtx);
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
}

// Restores the defaults by handing the client's own request on to "oag_ctrl", without building an
// inner message or using the proxy.
uint32_t CONF_ProcSetAdvancedImageParamDefault(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_IMAGE_PARAMETER_DEFAULT_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening<true>(pstMsg, CONF_E_DECODE, 0, kAuthErrEq);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    if (stCode.u8DevType != 17) {
        CONF_LOG(BP_LOG_NOTICE, CONF_E_NOT_IPC, "DevType is not digital encoder.");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_NOT_IPC);
    }
    // Logged before the value is checked, so a request refused just below has already passed
    // through here.
    CONF_OptLog(506, &stCode, pstMsg->stUserLog.Body());
    // Only the value 1 starts a restore; 0 or 2, for example, is answered with an error and
    // nothing is passed on.
    if (pstMsg->stEnabled.Body()->u32Value != 1) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_NOT_IPC, "Wrong Parameter");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_NOT_IPC);
    }
    u32Ret = CONF_PassOnAsync("oag_ctrl", pstMsg->pstReqMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set advanced image paramter default, err=%u", u32Ret);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    CONF_VIDEO_PARAM_CB_S *pstR = nullptr;
    u32Ret = IpcRecord(&stCode, &pstR);
    // Reset only after the hand-over has succeeded, so a failed one leaves the answer to 728 as it
    // was.
    if (u32Ret == 0)
        pstR->u32ImageStatus = 0;
    else
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set image paramater status, err=%u", u32Ret);
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
}

uint32_t CONF_ProcQryAdvancedImageParamStatus(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_IMAGE_PARAMETER_STATUS_MSG_S>(pstObj);
    uint32_t u32Ret = DecodeOr50101(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    // No response message exists yet at this point, so the refusal is sent as a common reply built
    // from the request.
    if (pstMsg->stResCode.Body()->u8DevType != 17)
        return CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, CONF_E_NOT_IPC);
    CONF_VIDEO_PARAM_CB_S *pstR = nullptr;
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    // The encoder's own code is replaced by CONF_E_ENCODE, both in the log and in the reply.
    if (u32Ret == 0 && VMP_Encode_Rsp(pstMsg) != 0) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_ENCODE, "Failed to encode response msg, err=%u", CONF_E_ENCODE);
        u32Ret = CONF_E_ENCODE;
    }
    if (u32Ret == 0 && (u32Ret = IpcRecord(pstMsg->stResCode.Body(), &pstR)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get advanced image paramater, err=%u", u32Ret);
    if (u32Ret == 0)
        pstMsg->stStatus.Body()->u32Value = pstR->u32ImageStatus;
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Works on a single channel: one element goes into the proxy context, and the inner request is
// built back from it.
uint32_t CONF_ProcSetImageFormatMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_IMAGE_FORMAT_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 505);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    CONF_PROXY_CTX_S *pstCtx = CONF_Proxy_Alloc(hMod, pstMsg->pstReqMsg);
    if (pstCtx == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to alloc proxy.");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_NOMEM);
    }
    const VMP_IMAGE_FORMAT_S *pstFmt = pstMsg->stImageFormat.Body();
    // The trailing {} zeroes the element's last member, because the element is handed over as raw
    // bytes of its full size.
    CONF_IMAGE_FORMAT_ELEM_S stElem{stCode, pstFmt->u16Width, pstFmt->u16Height, pstFmt->u8FrameRate, {}};
    CONF_Proxy_AddElem(pstCtx, &stElem, sizeof(stElem));
    u32Ret = ProxySend(pstCtx, VMP_CreateSetImageFormatInnerMsg, VMP_MSG_SET_IMAGE_FORMAT_INNER,
                       [](VMP_SET_IMAGE_FORMAT_INNER_MSG_S *pstIn, void **ppv, uint32_t, bool bCount) {
                           // The counting pass has nothing to set, as the message carries exactly
                           // one channel.
                           if (bCount)
                               return BP_OK;
                           CONF_IMAGE_FORMAT_ELEM_S stE{};
                           // Index 0 relies on the one element added above; the element count is
                           // ignored.
                           memcpy(&stE, ppv[0], sizeof(stE));
                           *pstIn->stResCode.Body() = stE.stResCode;
                           pstIn->stImageFormat.Body()->u16Width = stE.u16Width;
                           pstIn->stImageFormat.Body()->u16Height = stE.u16Height;
                           pstIn->stImageFormat.Body()->u8FrameRate = stE.u8FrameRate;
                           return BP_OK;
                       });
    if (u32Ret == 0)
        return 0;
    CONF_Proxy_Free(pstCtx);
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
}

uint32_t CONF_ProcQryIpcImageTemplate(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_IPC_IMAGE_TEMPLATE_MSG_S>(pstObj);
    uint32_t u32Ret = DecodeOr50101(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    CONF_VIDEO_PARAM_CB_S *pstR = nullptr;
    u32Ret = IpcRecord(pstMsg->stResCode.Body(), &pstR);
    // BP_E_PARAM here means that the channel has no record, and the client gets CONF_E_CFG_GET for
    // it. CONF_E_NOT_IPC passes through unchanged.
    if (u32Ret == BP_E_PARAM) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get image template, err=%u", u32Ret);
        u32Ret = CONF_E_CFG_GET;
    }
    if (u32Ret == 0 && (u32Ret = VMP_CreateRspMsg(pstMsg, nullptr)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg, err=%u", u32Ret);
    if (u32Ret == 0 && VMP_Encode_Rsp(pstMsg) != 0) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_ENCODE, "Failed to encode response msg, err=%u", CONF_E_ENCODE);
        u32Ret = CONF_E_ENCODE;
    }
    // pstR can be used without a null test, since u32Ret is still 0 only if IpcRecord found a
    // record.
    if (u32Ret == 0)
        memcpy(pstMsg->stTemplate.Body(), pstR->au8Template, sizeof(pstR->au8Template));
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Unlike 726, this sends the inner message directly and updates the record itself, without a proxy
// context.
uint32_t CONF_ProcSetIpcImageTemplate(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_IPC_IMAGE_TEMPLATE_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening<true>(pstMsg, CONF_E_DECODE, 0, kAuthErrEq);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    if (stCode.u8DevType != 17)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_NOT_IPC);
    CONF_OptLog(506, &stCode, pstMsg->stUserLog.Body());
    VMP_OBJ_PTR<VMP_SET_IPC_IMAGE_TEMPLATE_INNER_MSG_S> pstInner(
        VMP_CreateSetIpcImageTemplateInnerMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr));
    if (pstInner == nullptr) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_NO_CODEC, "Failed to create set ipc image template inner msg");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_NO_CODEC);
    }
    // The encoding has to come first: the code and the template are written into the encoded
    // message's bodies.
    u32Ret = VMP_Encode_Req(pstInner.get());
    if (u32Ret == 0) {
        *pstInner->stResCode.Body() = stCode;
        *pstInner->stTemplate.Body() = *pstMsg->stTemplate.Body();
        u32Ret = CONF_SendInner("oag_ctrl", VMP_MSG_SET_IPC_IMAGE_TEMPLATE_INNER, pstInner.get(), true);
    } else {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode request msg, err=%u", u32Ret);
        // The request data is freed here only when the encoding failed. Once CONF_SendInner has
        // been called, this function no longer touches it.
        if (pstInner->pstReqMsg != nullptr)
            BP_FreeMsgData(pstInner->pstReqMsg);
    }
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send Image Template msg, err=%u", u32Ret);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    CONF_VIDEO_PARAM_CB_S *pstR = nullptr;
    // The inner message has already gone out, so a missing record changes the reply but does not
    // stop the template from being sent.
    u32Ret = IpcRecord(&stCode, &pstR);
    if (u32Ret == 0) {
        pstR->u32ImageStatus = 0;
        // Stored only after a successful send, so that 1711 does not answer with a template that
        // was never sent.
        memcpy(pstR->au8Template, pstMsg->stTemplate.Body(), sizeof(pstR->au8Template));
    } else {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set image paramater status, err=%u", u32Ret);
    }
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
}

// Takes the template reported by the camera side into the same field that the template set writes,
// so the later of the two wins. The image status is left as it is.
uint32_t CONF_ProcIPCImageTemplateInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_UPLOAD_IMAGE_TEMPLATE_INNER_MSG_S>(pstObj);
    uint32_t u32Ret = DecodeOr50101(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    CONF_VIDEO_PARAM_CB_S *pstR = nullptr;
    // The channel is named by the code inside the channel header, not by a separate resource code
    // IE as in the client requests.
    u32Ret = IpcRecord(&pstMsg->stChlHeader.Body()->stResCode, &pstR);
    if (u32Ret == 0)
        memcpy(pstR->au8Template, pstMsg->stTemplate.Body(), sizeof(pstR->au8Template));
    else
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to save image template, err=%u", u32Ret);
    return CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, u32Ret);
}

uint32_t CONF_ProcPutIpcImageInfoInnerMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_IMAGE_INFO_INNER_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg, command=%u, err=%u",
                 VMP_MSG_PUT_IPC_IMAGE_INFO_INNER, u32Ret);
        // A failed decode is returned without a reply, which is why DecodeOr50101 is not used
        // here.
        return u32Ret;
    }
    // The whole message is handed over, and the result of storing it becomes the code of the
    // reply.
    u32Ret = Conf_VP_PutIPCImageInfo(pstMsg->stResCode.Body(), pstMsg);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to put image info, err=%u", u32Ret);
    return CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, u32Ret);
}
