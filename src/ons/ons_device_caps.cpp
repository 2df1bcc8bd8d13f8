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
#include "src/ons/ons_req_util.h"

namespace {

/* GetServices' rows in their fixed order: the service's namespace and the
 * function that fills its row. */
struct ONS_SERVICE_ROW_S {
    const char *pszNamespace;
    void (*pfnGetService)(int, const char *, uint16_t, struct tds__Service *);
};

const ONS_SERVICE_ROW_S kServices[] = {
    {"http://www.onvif.org/ver10/device/wsdl", ONS_DEVICE_GetService},
    {"http://www.onvif.org/ver10/events/wsdl", ONS_EVENT_GetService},
    {"http://www.onvif.org/ver10/deviceIO/wsdl", ONS_DEVICEIO_GetService},
    {"http://www.onvif.org/ver20/imaging/wsdl", ONS_IMG_GetService},
    {"http://www.onvif.org/ver10/media/wsdl", ONS_MEDIA_GetService},
    {"http://www.onvif.org/ver20/ptz/wsdl", ONS_PTZ_GetService},
    {"http://www.onvif.org/ver10/receiver/wsdl", ONS_RECEIVER_GetService},
    {"http://www.onvif.org/ver10/search/wsdl", ONS_SE_GetService},
    {"http://www.onvif.org/ver10/replay/wsdl", ONS_REPLAY_GetService},
    {"http://www.onvif.org/ver20/analytics/wsdl", ONS_ANA_GetService},
};

constexpr unsigned kMaxUsers = 32;
constexpr unsigned kMaxUserNameLength = 18;
constexpr unsigned kMaxPasswordLength = 62;

char *XAddr(const char *pszAddr, uint16_t u16Port, const char *pszPath)
{
    char szBuf[160];
    snprintf(szBuf, sizeof(szBuf), "http://%s:%u/onvif/%s", pszAddr, u16Port, pszPath);
    return ONS_PUB_SoapStrdup(szBuf);
}

struct tt__XAddrCapabilities *XAddrCap(const char *pszAddr, uint16_t u16Port, const char *pszPath)
{
    auto *pst = ONS_SoapZero<struct tt__XAddrCapabilities>();
    if (pst != nullptr)
        pst->XAddr = XAddr(pszAddr, u16Port, pszPath);
    return pst;
}

int *IntOf(int s32Value)
{
    int *ps32 = ONS_SoapZero<int>();
    if (ps32 != nullptr)
        *ps32 = s32Value;
    return ps32;
}

struct tt__MediaCapabilities *MediaCap(const char *pszAddr, uint16_t u16Port)
{
    auto *pst = ONS_SoapZero<struct tt__MediaCapabilities>();
    auto *pstStream = ONS_SoapZero<struct tt__RealTimeStreamingCapabilities>();
    auto *pstExt = ONS_SoapZero<struct tt__MediaCapabilitiesExtension>();
    auto *pstProf = ONS_SoapZero<struct tt__ProfileCapabilities>();
    if (pst == nullptr || pstStream == nullptr || pstExt == nullptr || pstProf == nullptr)
        return nullptr;
    pst->XAddr = XAddr(pszAddr, u16Port, "media");
    *pstStream = {ONS_SoapBool(false), ONS_SoapBool(false), ONS_SoapBool(true)};
    pstProf->MaximumNumberOfProfiles = static_cast<int>(3 * ONS_MEDIA_ChannelCount());
    pstExt->ProfileCapabilities = pstProf;
    pst->StreamingCapabilities = pstStream;
    pst->Extension = pstExt;
    return pst;
}

struct tt__ReceiverCapabilities *ReceiverCap(const char *pszAddr, uint16_t u16Port)
{
    auto *pst = ONS_SoapZero<struct tt__ReceiverCapabilities>();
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
        auto *pstDev = ONS_SoapZero<struct tt__DeviceCapabilities>();
        auto *pstIo = ONS_SoapZero<struct tt__IOCapabilities>();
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
        auto *pstExt = ONS_SoapZero<struct tt__CapabilitiesExtension>();
        auto *pstPlus = ONS_SoapZero<struct tplt__Capabilities>();
        auto *pstSearch = ONS_SoapZero<struct tt__SearchCapabilities>();
        if (pstExt == nullptr || pstPlus == nullptr || pstSearch == nullptr)
            return false;
        pstPlus->XAddr = XAddr(pszAddr, u16Port, "plus");
        pstPlus->Enable = IntOf(1);
        pstPlus->Support = IntOf(1);
        pstExt->tplt__Capabilities = pstPlus;
        auto *pstIo = ONS_SoapZero<struct tt__DeviceIOCapabilities>();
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

void ONS_DEVICE_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc)
{
    char szCaps[1024];
    snprintf(szCaps, sizeof(szCaps),
             "<tds:Capabilities><tds:Network IPFilter=\"false\" ZeroConfiguration=\"false\" IPVersion6=\"false\" "
             "DynDNS=\"false\" Dot11Configuration=\"false\" HostnameFromDHCP=\"false\" NTP=\"1\" "
             "Dot1XConfigurations=\"%u\" DHCPv6=\"false\"></tds:Network><tds:Security TLS1.0=\"false\" "
             "TLS1.1=\"false\" TLS1.2=\"false\" OnboardKeyGeneration=\"false\" AccessPolicyConfig=\"false\" "
             "DefaultAccessPolicy=\"false\" UsernameToken=\"true\" HttpDigest=\"false\" X.509Token=\"false\" "
             "SAMLToken=\"false\" KerberosToken=\"false\" RELToken=\"false\" Dot1X=\"false\" "
             "RemoteUserHandling=\"false\" MaxUsers=\"%u\" MaxUserNameLength=\"%u\" MaxPasswordLength=\"%u\">"
             "</tds:Security><tds:System DiscoveryResolve=\"false\" DiscoveryBye=\"false\" "
             "RemoteDiscovery=\"false\" SystemBackup=\"false\" FirmwareUpgrade=\"false\" "
             "SystemLogging=\"false\" HttpSystemBackup=\"false\" HttpFirmwareUpgrade=\"true\" "
             "HttpSystemLogging=\"false\" HttpSupportInformation=\"false\" StorageConfiguration=\"false\">"
             "</tds:System><tds:Misc AuxiliaryCommands=\"false\"></tds:Misc></tds:Capabilities>",
             0u, kMaxUsers, kMaxUserNameLength, kMaxPasswordLength);
    char szXAddr[128];
    (void)snprintf(szXAddr, sizeof(szXAddr), "http://%s:%u/onvif/device_service", pszAddr != nullptr ? pszAddr : "",
                   static_cast<unsigned>(u16Port));
    ONS_PUB_FillService(pstSvc, pszAddr, szXAddr, 2, 40, s32IncludeCap, szCaps);
}

void ONS_DEVICEIO_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc)
{
    char szCaps[512];
    const unsigned uChls = ONS_MEDIA_ChannelCount();
    snprintf(szCaps, sizeof(szCaps),
             "<tmd:Capabilities VideoSources=\"%u\" VideoOutputs=\"%u\" AudioSources=\"%u\" AudioOutputs=\"%u\" "
             "RelayOutputs=\"%u\" DigitalInputs=\"%u\" SerialPorts=\"%u\"></tmd:Capabilities>",
             uChls, 0u, uChls, 0u, static_cast<unsigned>(DEV_GET_ALARM_OUT_NUM()),
             static_cast<unsigned>(DEV_GET_ALARM_IN_NUM()), 1u);
    char szXAddr[128];
    (void)snprintf(szXAddr, sizeof(szXAddr), "http://%s:%u/onvif/deviceio", pszAddr != nullptr ? pszAddr : "",
                   static_cast<unsigned>(u16Port));
    ONS_PUB_FillService(pstSvc, pszAddr, szXAddr, 2, 20, s32IncludeCap, szCaps);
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
    auto *pstCaps = ONS_SoapZero<struct tt__Capabilities>();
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
    const int s32Cap = pstReq->IncludeCapability == true_ ? 1 : 0;
    for (int i = 0; i < kNum; i++) {
        kServices[i].pfnGetService(s32Cap, szAddr, u16Port, &pstSvc[i]);
        pstSvc[i].Namespace = const_cast<char *>(kServices[i].pszNamespace);
    }
    pstRsp->__sizeService = kNum;
    pstRsp->Service = pstSvc;
    return SOAP_OK;
}

int __tds__GetServiceCapabilities(struct soap *pstSoap, struct _tds__GetServiceCapabilities *pstReq,
                                  struct _tds__GetServiceCapabilitiesResponse *pstRsp)
{
    ONS_PUB_NoVerify(pstSoap);
    if (pstReq == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return ONS_ProcessResult(321);
    }
    auto *pstCaps = ONS_SoapZero<struct tds__DeviceServiceCapabilities>();
    auto *pstNet = ONS_SoapZero<struct tds__NetworkCapabilities>();
    auto *pstSec = ONS_SoapZero<struct tds__SecurityCapabilities>();
    auto *pstSys = ONS_SoapZero<struct tds__SystemCapabilities>();
    enum xsd__boolean *peFalse = ONS_SoapBool(false);
    enum xsd__boolean *peTrue = ONS_SoapBool(true);
    int *ps32Zero = IntOf(0);
    int *ps32One = IntOf(1);
    int *ps32MaxUsers = IntOf(kMaxUsers);
    if (pstCaps == nullptr || pstNet == nullptr || pstSec == nullptr || pstSys == nullptr || peFalse == nullptr ||
        peTrue == nullptr || ps32Zero == nullptr || ps32One == nullptr || ps32MaxUsers == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return ONS_ProcessResult(104);
    }
    *pstNet = {peFalse, peFalse, peFalse, peFalse, peFalse, ps32Zero, peFalse, ps32One, peFalse};
    *pstSec = {peFalse, peFalse, peFalse, peFalse, peFalse, peFalse, peFalse, peFalse,
               peFalse, peFalse, peFalse, peTrue,  peFalse, peFalse, nullptr, ps32MaxUsers};
    *pstSys = {peFalse, peFalse, peFalse, peFalse, peFalse, peFalse, peTrue, peFalse, peFalse, peFalse};
    *pstCaps = {pstNet, pstSec, pstSys};
    pstRsp->Capabilities = pstCaps;
    return SOAP_OK;
}

int __tmd__GetServiceCapabilities(struct soap *pstSoap, struct _tmd__GetServiceCapabilities *,
                                  struct _tmd__GetServiceCapabilitiesResponse *pstRsp)
{
    ONS_PUB_NoVerify(pstSoap);
    if (pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return ONS_ProcessResult(BP_E_PARAM);
    }
    auto *pstCaps = ONS_SoapZero<struct tmd__Capabilities>();
    const int s32Chls = static_cast<int>(ONS_MEDIA_ChannelCount());
    int *ps32Chls = IntOf(s32Chls);
    int *ps32Zero = IntOf(0);
    int *ps32Outs = IntOf(static_cast<int>(DEV_GET_ALARM_OUT_NUM()));
    int *ps32Ins = IntOf(static_cast<int>(DEV_GET_ALARM_IN_NUM()));
    int *ps32Serial = IntOf(1);
    if (pstCaps == nullptr || ps32Chls == nullptr || ps32Zero == nullptr || ps32Outs == nullptr || ps32Ins == nullptr ||
        ps32Serial == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory.");
        return ONS_ProcessResult(104);
    }
    *pstCaps = {ps32Chls, ps32Zero, ps32Chls, ps32Zero, ps32Outs, ps32Serial, ps32Ins};
    pstRsp->Capabilities = pstCaps;
    return SOAP_OK;
}

} // extern "C"
