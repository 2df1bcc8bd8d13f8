/*
 * Device service: what the recorder offers and where (capabilities and
 * services with their addresses).
 */
#include <cstdio>
#include <cstring>

#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "src/frame/port_cfg.h"
#include "src/ons/ons.h"
#include "src/ons/ons_event.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"

namespace {

struct ONS_SERVICE_ROW_S {
    const char *pszNamespace;
    const char *pszPath;
    int s32Major;
    int s32Minor;
};

const ONS_SERVICE_ROW_S kServices[] = {
    {"http://www.onvif.org/ver10/device/wsdl", "device_service", 2, 40},
    {"http://www.onvif.org/ver10/events/wsdl", "event", 2, 40},
    {"http://www.onvif.org/ver10/deviceIO/wsdl", "deviceio", 2, 20},
    {"http://www.onvif.org/ver20/imaging/wsdl", "imaging", 2, 40},
    {"http://www.onvif.org/ver10/media/wsdl", "media", 2, 40},
    {"http://www.onvif.org/ver20/ptz/wsdl", "ptz", 2, 40},
    {"http://www.onvif.org/ver10/receiver/wsdl", "receiver", 2, 21},
    {"http://www.onvif.org/ver10/search/wsdl", "search", 2, 40},
    {"http://www.onvif.org/ver10/replay/wsdl", "replay", 2, 40},
    {"http://www.onvif.org/ver20/analytics/wsdl", "analytics", 2, 40},
};

char *XAddr(const char *pszAddr, uint16_t u16Port, const char *pszPath)
{
    char szBuf[160];
    snprintf(szBuf, sizeof(szBuf), "http://%s:%u/onvif/%s", pszAddr, u16Port, pszPath);
    return ONS_PUB_SoapStrdup(szBuf);
}

template <class T>
T *Zero()
{
    return static_cast<T *>(ONS_PUB_SoapMallocZero(sizeof(T)));
}

struct tt__XAddrCapabilities *XAddrCap(const char *pszAddr, uint16_t u16Port, const char *pszPath)
{
    auto *pst = Zero<struct tt__XAddrCapabilities>();
    if (pst != nullptr)
        pst->XAddr = XAddr(pszAddr, u16Port, pszPath);
    return pst;
}

int *IntOf(int s32Value)
{
    int *ps32 = Zero<int>();
    if (ps32 != nullptr)
        *ps32 = s32Value;
    return ps32;
}

enum xsd__boolean *BoolOf(bool b)
{
    auto *p = Zero<enum xsd__boolean>();
    if (p != nullptr)
        *p = b ? true_ : false_;
    return p;
}

struct tt__MediaCapabilities *MediaCap(const char *pszAddr, uint16_t u16Port)
{
    auto *pst = Zero<struct tt__MediaCapabilities>();
    auto *pstStream = Zero<struct tt__RealTimeStreamingCapabilities>();
    auto *pstExt = Zero<struct tt__MediaCapabilitiesExtension>();
    auto *pstProf = Zero<struct tt__ProfileCapabilities>();
    if (pst == nullptr || pstStream == nullptr || pstExt == nullptr || pstProf == nullptr)
        return nullptr;
    pst->XAddr = XAddr(pszAddr, u16Port, "media");
    *pstStream = {BoolOf(false), BoolOf(false), BoolOf(true)};
    pstProf->MaximumNumberOfProfiles = static_cast<int>(3 * ONS_MEDIA_ChannelCount());
    pstExt->ProfileCapabilities = pstProf;
    pst->StreamingCapabilities = pstStream;
    pst->Extension = pstExt;
    return pst;
}

struct tt__ReceiverCapabilities *ReceiverCap(const char *pszAddr, uint16_t u16Port)
{
    auto *pst = Zero<struct tt__ReceiverCapabilities>();
    if (pst != nullptr)
        *pst = {XAddr(pszAddr, u16Port, "receiver"), false_, false_, true_,
                static_cast<int>(ONS_MEDIA_ChannelCount()), 127};
    return pst;
}

/* One category's section: false when an allocation failed. */
bool FillCategory(struct tt__Capabilities *pstCaps, int s32Cat, const char *pszAddr, uint16_t u16Port)
{
    const bool bAll = s32Cat == tt__CapabilityCategory__All;
    if (bAll || s32Cat == tt__CapabilityCategory__Analytics)
        if ((pstCaps->Analytics = XAddrCap(pszAddr, u16Port, "analytics")) == nullptr)
            return false;
    if (bAll || s32Cat == tt__CapabilityCategory__Device) {
        auto *pstDev = Zero<struct tt__DeviceCapabilities>();
        auto *pstIo = Zero<struct tt__IOCapabilities>();
        if (pstDev == nullptr || pstIo == nullptr)
            return false;
        pstDev->XAddr = XAddr(pszAddr, u16Port, "device_service");
        pstIo->InputConnectors = IntOf(static_cast<int>(DEV_GET_ALARM_IN_NUM()));
        pstIo->RelayOutputs = IntOf(static_cast<int>(DEV_GET_ALARM_OUT_NUM()));
        pstDev->IO = pstIo;
        pstCaps->Device = pstDev;
    }
    if (bAll || s32Cat == tt__CapabilityCategory__Events)
        if ((pstCaps->Events = XAddrCap(pszAddr, u16Port, "event")) == nullptr)
            return false;
    if (bAll || s32Cat == tt__CapabilityCategory__Imaging)
        if ((pstCaps->Imaging = XAddrCap(pszAddr, u16Port, "imaging")) == nullptr)
            return false;
    if (bAll || s32Cat == tt__CapabilityCategory__Media)
        if ((pstCaps->Media = MediaCap(pszAddr, u16Port)) == nullptr)
            return false;
    if (bAll || s32Cat == tt__CapabilityCategory__PTZ)
        if ((pstCaps->PTZ = XAddrCap(pszAddr, u16Port, "ptz")) == nullptr)
            return false;
    if (bAll) {
        auto *pstExt = Zero<struct tt__CapabilitiesExtension>();
        auto *pstPlus = Zero<struct tplt__Capabilities>();
        auto *pstSearch = Zero<struct tt__SearchCapabilities>();
        if (pstExt == nullptr || pstPlus == nullptr || pstSearch == nullptr)
            return false;
        pstPlus->XAddr = XAddr(pszAddr, u16Port, "plus");
        pstPlus->Enable = IntOf(1);
        pstPlus->Support = IntOf(1);
        pstExt->tplt__Capabilities = pstPlus;
        auto *pstIo = Zero<struct tt__DeviceIOCapabilities>();
        if (pstIo != nullptr)
            pstIo->XAddr = XAddr(pszAddr, u16Port, "deviceio");
        pstExt->DeviceIO = pstIo;
        pstSearch->XAddr = XAddr(pszAddr, u16Port, "search");
        pstSearch->MetadataSearch = false_;
        pstExt->Search = pstSearch;
        pstExt->Replay = XAddrCap(pszAddr, u16Port, "replay");
        if ((pstExt->Receiver = ReceiverCap(pszAddr, u16Port)) == nullptr)
            return false;
        pstCaps->Extension = pstExt;
    }
    return true;
}

} // namespace

uint32_t ONS_PUB_GetDeviceIPAndPort(size_t ulSize, char *pszAddr, uint16_t *pu16OnvifPort)
{
    CFG_PORT_S stPort{};
    uint32_t u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get port cfg.");
        return u32Ret;
    }
    /* Clients reach the ONVIF services through the web server's HTTP port. */
    *pu16OnvifPort = stPort.u16HttpPort;
    bool bInternal = true;
    if (ONS_PUB_IsInternalNet(gpstOnsCurSoap, &bInternal) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to check net.");
        snprintf(pszAddr, ulSize, "%s", ONS_PUB_GetDeviceIPStr());
        return 0;
    }
    if (bInternal)
        return ONS_GetDeviceIPBySoap(gpstOnsCurSoap, ulSize, pszAddr);
    /* Outside the local network: the address the client used. */
    return ONS_PUB_RequestHost(gpstOnsCurSoap, ulSize, pszAddr);
}

extern "C" {

int __tds__GetCapabilities(struct soap *pstSoap, struct _tds__GetCapabilities *pstReq,
                           struct _tds__GetCapabilitiesResponse *pstRsp)
{
    ONS_PUB_NoVerify(pstSoap);
    if (pstReq == nullptr || pstRsp == nullptr || (pstReq->__sizeCategory > 0 && pstReq->Category == nullptr)) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid null input param");
        return ONS_ProcessResult(321);
    }
    char szAddr[33] = {};
    uint16_t u16Port = 0;
    if (ONS_PUB_GetDeviceIPAndPort(sizeof(szAddr), szAddr, &u16Port) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get device IP and port.");
        return ONS_ProcessResult(326);
    }
    auto *pstCaps = Zero<struct tt__Capabilities>();
    if (pstCaps == nullptr)
        return ONS_ProcessResult(104);
    if (pstReq->__sizeCategory <= 0) {
        if (!FillCategory(pstCaps, tt__CapabilityCategory__All, szAddr, u16Port))
            return ONS_ProcessResult(104);
    } else {
        for (int i = 0; i < pstReq->__sizeCategory; i++)
            if (!FillCategory(pstCaps, static_cast<int>(pstReq->Category[i]), szAddr, u16Port))
                return ONS_ProcessResult(104);
    }
    pstRsp->Capabilities = pstCaps;
    return SOAP_OK;
}

int __tds__GetServices(struct soap *pstSoap, struct _tds__GetServices *pstReq, struct _tds__GetServicesResponse *pstRsp)
{
    ONS_PUB_NoVerify(pstSoap);
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(321);
    char szAddr[33] = {};
    uint16_t u16Port = 0;
    if (ONS_PUB_GetDeviceIPAndPort(sizeof(szAddr), szAddr, &u16Port) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get device IP and port.");
        return ONS_ProcessResult(326);
    }
    constexpr int kNum = sizeof(kServices) / sizeof(kServices[0]);
    auto *pstSvc = static_cast<struct tds__Service *>(ONS_PUB_SoapMallocZero(sizeof(struct tds__Service) * kNum));
    if (pstSvc == nullptr)
        return ONS_ProcessResult(104);
    for (int i = 0; i < kNum; i++) {
        auto *pstVer = Zero<struct tt__OnvifVersion>();
        if (pstVer == nullptr)
            return ONS_ProcessResult(104);
        pstVer->Major = kServices[i].s32Major;
        pstVer->Minor = kServices[i].s32Minor;
        pstSvc[i].Namespace = const_cast<char *>(kServices[i].pszNamespace);
        pstSvc[i].XAddr = XAddr(szAddr, u16Port, kServices[i].pszPath);
        pstSvc[i].Version = pstVer;
        const int s32Cap = pstReq->IncludeCapability == true_ ? 1 : 0;
        if (strcmp(kServices[i].pszPath, "media") == 0)
            ONS_MEDIA_GetService(s32Cap, szAddr, u16Port, &pstSvc[i]);
        else if (strcmp(kServices[i].pszPath, "receiver") == 0)
            ONS_RECEIVER_GetService(s32Cap, szAddr, u16Port, &pstSvc[i]);
    }
    ONS_EVENT_FillServiceCaps(pstReq->IncludeCapability == true_, pstSvc, kNum);
    pstRsp->__sizeService = kNum;
    pstRsp->Service = pstSvc;
    return SOAP_OK;
}

} // extern "C"
