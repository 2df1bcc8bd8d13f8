/*
 * Receiver service: one read-only receiver per channel, always connected
 * to the channel's main stream on the recorder's own RTSP server.
 * Receiver n (from 0) stands for global channel n + 1.
 */
#include <cstdio>

#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_req_util.h"

namespace {

using ons_fault::kOutOfMemory;
using ons_fault::kInvalidArgs;
using ons_fault::kInvalidArgVal;
// One less than the 128-byte buffer MakeReceiver fills, which leaves room for the terminating
// zero. Clients are told this number in both capability answers, so the constant and that buffer
// have to change together.
constexpr int kMaxUriLen = 127;

/* Receiver n into pstOut (token given or made): 0, 256 or 320. */
uint32_t MakeReceiver(uint32_t u32Index, const char *pszToken, struct tt__Receiver *pstOut)
{
    char szUri[128] = {};
    if (ONS_MEDIA_CreateUri(0, tt__TransportProtocol__RTSP, u32Index + 1, 0, sizeof(szUri), szUri) != 0) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgs, "Create Uri failed.");
        return kInvalidArgs;
    }
    // All three structures belong to the soap context, so the error returns below have nothing to
    // free. They start zeroed, so a member not set here stays null or zero.
    auto *pstCfg = ONS_SoapZero<struct tt__ReceiverConfiguration>();
    auto *pstSetup = ONS_SoapZero<struct tt__StreamSetup>();
    auto *pstTransport = ONS_SoapZero<struct tt__Transport>();
    if (pstCfg == nullptr || pstSetup == nullptr || pstTransport == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kOutOfMemory, "Malloc memory failed.");
        return kOutOfMemory;
    }
    char szToken[32];
    snprintf(szToken, sizeof(szToken), "ReceiverToken%d", u32Index);
    // A token the client sent is echoed exactly as it came. GetReceivers passes null instead and
    // gets the made name, such as ReceiverToken3 for index 3.
    pstOut->Token = ONS_PUB_SoapStrdup(pszToken != nullptr ? pszToken : szToken);
    pstTransport->Protocol = tt__TransportProtocol__RTSP;
    pstSetup->Stream = tt__StreamType__RTP_Unicast;
    pstSetup->Transport = pstTransport;
    pstCfg->Mode = tt__ReceiverMode__AlwaysConnect;
    pstCfg->MediaUri = ONS_PUB_SoapStrdup(szUri);
    pstCfg->StreamSetup = pstSetup;
    pstOut->Configuration = pstCfg;
    // Both copies are checked together at the end, so pstOut may be partly filled when this fails.
    // The callers attach it to the response only after a return of 0.
    if (pstOut->Token == nullptr || pstCfg->MediaUri == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kOutOfMemory, "Malloc memory failed.");
        return kOutOfMemory;
    }
    return 0;
}

} // namespace

// Describes the service as XML text, while __trv__GetServiceCapabilities gives the same facts as a
// structure. A capability changed in one has to be changed in the other, or clients get two
// different answers.
void ONS_RECEIVER_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc)
{
    char szCaps[256];
    snprintf(szCaps, sizeof(szCaps),
             "<trv:Capabilities RTP_Multicast=\"false\" RTP_TCP=\"false\" RTP_RTSP_TCP=\"true\" "
             "SupportedReceivers=\"%u\" MaximumRTSPURILength=\"%u\"></trv:Capabilities>",
             ONS_MEDIA_ChannelCount(), static_cast<unsigned>(kMaxUriLen));
    // A null address leaves the host part empty, and snprintf cuts an address too long for the
    // buffer.
    char szXAddr[128];
    (void)snprintf(szXAddr, sizeof(szXAddr), "http://%s:%u/onvif/receiver", pszAddr != nullptr ? pszAddr : "",
                   static_cast<unsigned>(u16Port));
    ONS_PUB_FillService(pstSvc, pszAddr, szXAddr, 2, 21, s32IncludeCap, szCaps);
}

extern "C" {

// Answers with all receivers or none: the first one that cannot be built ends the call with its
// code, and the response is filled only after the loop.
int __trv__GetReceivers(struct soap *pstSoap, struct _trv__GetReceivers *pstReq, struct _trv__GetReceiversResponse *pstRsp)
{
    // Set before anything else, because ONS_SoapZero and the other helpers without a soap argument
    // work on the current context.
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Input param failed.");
        return ONS_ProcessResult(kInvalidArgVal);
    }
    const uint32_t u32Num = ONS_MEDIA_ChannelCount();
    // With no channels one element is still allocated, so a null result means lack of memory and
    // not a request for zero bytes. The reported size stays 0.
    auto *pst = ONS_SoapZero<struct tt__Receiver>(u32Num == 0 ? 1 : u32Num);
    if (pst == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kOutOfMemory, "Failed to malloc memory");
        return ONS_ProcessResult(kOutOfMemory);
    }
    for (uint32_t n = 0; n < u32Num; n++) {
        const uint32_t u32Ret = MakeReceiver(n, nullptr, &pst[n]);
        if (u32Ret != 0)
            return ONS_ProcessResult(u32Ret);
    }
    pstRsp->__sizeReceivers = static_cast<int>(u32Num);
    pstRsp->Receivers = pst;
    return SOAP_OK;
}

int __trv__GetReceiver(struct soap *pstSoap, struct _trv__GetReceiver *pstReq, struct _trv__GetReceiverResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    uint32_t u32Index = 0;
    // The order matters: the token is parsed only once the request and its token are known to be
    // non-null. A token that does not parse gets the same fault as a missing one.
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->ReceiverToken == nullptr ||
        ONS_RECEIVER_ParseToken(pstReq->ReceiverToken, &u32Index) != 0) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Input param failed.");
        return ONS_ProcessResult(kInvalidArgVal);
    }
    auto *pst = ONS_SoapZero<struct tt__Receiver>();
    if (pst == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kOutOfMemory, "Failed to malloc memory");
        return ONS_ProcessResult(kOutOfMemory);
    }
    const uint32_t u32Ret = MakeReceiver(u32Index, pstReq->ReceiverToken, pst);
    if (u32Ret != 0)
        return ONS_ProcessResult(u32Ret);
    pstRsp->Receiver = pst;
    return SOAP_OK;
}

int __trv__GetServiceCapabilities(struct soap *pstSoap, struct _trv__GetServiceCapabilities *,
                                  struct _trv__GetServiceCapabilitiesResponse *pstRsp)
{
    ONS_PUB_NoVerify(pstSoap);
    if (pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return ONS_ProcessResult(BP_E_PARAM);
    }
    // The structure is filled by position below, so the values must follow the member order of
    // trv__Capabilities. The length has its own allocation because that member is a pointer.
    auto *pstCaps = ONS_SoapZero<struct trv__Capabilities>();
    auto *ps32Len = ONS_SoapZero<int>();
    if (pstCaps == nullptr || ps32Len == nullptr)
        return ONS_ProcessResult(kOutOfMemory);
    *ps32Len = kMaxUriLen;
    *pstCaps = {ONS_SoapBool(false), ONS_SoapBool(false), ONS_SoapBool(true), static_cast<int>(ONS_MEDIA_ChannelCount()), ps32Len};
    pstRsp->Capabilities = pstCaps;
    return SOAP_OK;
}

} // extern "C"
