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
    // GetServices puts this very pointer into the answer without copying it, so the text must have
    // static storage, as the literals below do.
    const char *pszNamespace;
    // Arguments in order: 1 to include the capabilities text or 0 to leave it out, the device
    // address, its port, and the row to fill.
    void (*pfnGetService)(int, const char *, uint16_t, struct tds__Service *);
};

// GetServices takes its row count from the size of this table, so a new line enlarges the answer
// by itself, and table order is answer order. The namespace given here is written after the fill
// function has run, so it replaces whatever that function stored there.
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

// Goes out twice, as text in ONS_DEVICE_GetService and as a number in
// __tds__GetServiceCapabilities; the shared constant keeps both answers equal.
constexpr unsigned kMaxUsers = 32;
// The two length limits go out in the text of ONS_DEVICE_GetService; __tds__GetServiceCapabilities
// passes on the user count but neither length.
constexpr unsigned kMaxUserNameLength = 18;
constexpr unsigned kMaxPasswordLength = 62;

// Formats one service address in a local buffer and returns a copy in SOAP memory, since the
// buffer ends with the call. The builders test the result for nullptr.
char *XAddr(const char *pszAddr, uint16_t u16Port, const char *pszPath)
{
    // GetDeviceIPAndPort's callers hold at most 32 address characters, so the longest text is 7 +
    // 32 + 1 + 5 + 7 + 14 = 66 characters: scheme, address, colon, port, "/onvif/" and
    // "device_service".
    char szBuf[160];
    snprintf(szBuf, sizeof(szBuf), "http://%s:%u/onvif/%s", pszAddr, u16Port, pszPath);
    return ONS_PUB_SoapStrdup(szBuf);
}

/* The text of an xs:boolean; the answer only reads it. */
char *Flag(bool b)
{
    // The literals have static storage, so there is no allocation that could fail and callers need
    // not test the result. Nothing may write to or free the text through this pointer.
    return const_cast<char *>(b ? "true" : "false");
}

// Puts a number into SOAP memory for members that are pointers, where nullptr means absent and a
// stored 0 is a real answer. Returns nullptr when the allocation fails; callers may store the
// pointer first but must test it before the answer goes out.
int *IntOf(int s32Value)
{
    int *ps32 = ONS_SoapZero<int>();
    if (ps32 != nullptr)
        *ps32 = s32Value;
    return ps32;
}

/* Where the answer's addresses point: the device address and port the
 * asking client reaches. */
struct ONS_CAPS_AT_S {
    // Borrowed from the handler's stack buffer and good for that one call. XAddr copies the text,
    // so the finished sections do not point back here.
    const char *pszAddr;
    uint16_t u16Port;
};

/* The section builders below return nullptr when an allocation failed. */

struct tt__XAddrCapabilities *XAddrCap(const ONS_CAPS_AT_S &stAt, const char *pszPath)
{
    auto *pst = ONS_SoapZero<struct tt__XAddrCapabilities>();
    // The order inside the condition matters: the assignment writes through pst, so pst has to be
    // tested first.
    if (pst == nullptr || (pst->XAddr = XAddr(stAt.pszAddr, stAt.u16Port, pszPath)) == nullptr)
        return nullptr;
    return pst;
}

// The flags are literals, so after the structure itself the address is the one part that can fail;
// it is tested once the members are set. The members are filled by position, so their order must
// match the structure.
struct tt__AnalyticsCapabilities *AnalyticsCap(const ONS_CAPS_AT_S &stAt)
{
    auto *pst = ONS_SoapZero<struct tt__AnalyticsCapabilities>();
    if (pst == nullptr)
        return nullptr;
    *pst = {XAddr(stAt.pszAddr, stAt.u16Port, "analytics"), Flag(true), Flag(true)};
    return pst->XAddr != nullptr ? pst : nullptr;
}

/* Network, system with the one supported version 2.40, I/O with the alarm
 * counts, and security: nothing but the login by user token is offered,
 * and the firmware is upgraded by HTTP only. */
struct tt__DeviceCapabilities *DeviceCap(const ONS_CAPS_AT_S &stAt)
{
    // All nine parts are allocated first and tested together, so the assignments below can link
    // them without further tests. The links run from the inside out: version and extension into
    // system, the second security extension into the first, and the four sections into pst.
    auto *pst = ONS_SoapZero<struct tt__DeviceCapabilities>();
    auto *pstNet = ONS_SoapZero<struct tt__NetworkCapabilities>();
    auto *pstSys = ONS_SoapZero<struct tt__SystemCapabilities>();
    auto *pstVer = ONS_SoapZero<struct tt__OnvifVersion>();
    auto *pstSysExt = ONS_SoapZero<struct tt__SystemCapabilitiesExtension>();
    auto *pstIo = ONS_SoapZero<struct tt__IOCapabilities>();
    auto *pstSec = ONS_SoapZero<struct tt__SecurityCapabilities>();
    auto *pstSecExt = ONS_SoapZero<struct tt__SecurityCapabilitiesExtension>();
    auto *pstSecExt2 = ONS_SoapZero<struct tt__SecurityCapabilitiesExtension2>();
    if (pst == nullptr || pstNet == nullptr || pstSys == nullptr || pstVer == nullptr || pstSysExt == nullptr ||
        pstIo == nullptr || pstSec == nullptr || pstSecExt == nullptr || pstSecExt2 == nullptr)
        return nullptr;
    *pstNet = {Flag(false), Flag(false), Flag(false), Flag(false)};
    *pstVer = {2, 40};
    *pstSysExt = {.HttpFirmwareUpgrade = Flag(true), .HttpSystemBackup = Flag(false),
                  .HttpSystemLogging = Flag(false), .HttpSupportInformation = Flag(false)};
    *pstSys = {.DiscoveryResolve = Flag(false), .DiscoveryBye = Flag(false), .RemoteDiscovery = Flag(false),
               .SystemBackup = Flag(false), .SystemLogging = Flag(false), .FirmwareUpgrade = Flag(false),
               .__sizeSupportedVersions = 1, .SupportedVersions = pstVer, .Extension = pstSysExt};
    // Both IntOf results may be nullptr here; they are tested at the end together with the
    // address.
    pstIo->InputConnectors = IntOf(static_cast<int>(DEV_GET_ALARM_IN_NUM()));
    pstIo->RelayOutputs = IntOf(static_cast<int>(DEV_GET_ALARM_OUT_NUM()));
    *pstSecExt2 = {.Dot1X = Flag(false), .__sizeSupportedEAPMethod = 0, .SupportedEAPMethod = nullptr,
                   .RemoteUserHandling = Flag(false)};
    *pstSecExt = {.TLS1_x002e0 = Flag(false), .Extension = pstSecExt2};
    *pstSec = {.TLS1_x002e1 = Flag(false), .TLS1_x002e2 = Flag(false), .OnboardKeyGeneration = Flag(false),
               .AccessPolicyConfig = Flag(false), .X_x002e509Token = Flag(false), .SAMLToken = Flag(false),
               .KerberosToken = Flag(false), .RELToken = Flag(false), .Extension = pstSecExt};
    *pst = {.XAddr = XAddr(stAt.pszAddr, stAt.u16Port, "device_service"), .Network = pstNet, .System = pstSys,
            .IO = pstIo, .Security = pstSec};
    // These three are the allocations made after the first test, so this second test covers the
    // rest of the section.
    if (pst->XAddr == nullptr || pstIo->InputConnectors == nullptr || pstIo->RelayOutputs == nullptr)
        return nullptr;
    return pst;
}

/* Pull points and subscription policies, no pausing. */
struct tt__EventCapabilities *EventCap(const ONS_CAPS_AT_S &stAt)
{
    auto *pst = ONS_SoapZero<struct tt__EventCapabilities>();
    if (pst == nullptr)
        return nullptr;
    *pst = {XAddr(stAt.pszAddr, stAt.u16Port, "event"), Flag(true), Flag(true), Flag(false)};
    // The three flags cannot fail, so only the address decides whether the section is usable.
    return pst->XAddr != nullptr ? pst : nullptr;
}

/* Streams over RTSP's own connection only; three profiles per channel. */
struct tt__MediaCapabilities *MediaCap(const ONS_CAPS_AT_S &stAt)
{
    auto *pst = ONS_SoapZero<struct tt__MediaCapabilities>();
    auto *pstStream = ONS_SoapZero<struct tt__RealTimeStreamingCapabilities>();
    auto *pstExt = ONS_SoapZero<struct tt__MediaCapabilitiesExtension>();
    auto *pstProf = ONS_SoapZero<struct tt__ProfileCapabilities>();
    if (pst == nullptr || pstStream == nullptr || pstExt == nullptr || pstProf == nullptr)
        return nullptr;
    *pstStream = {ONS_SoapBool(false), ONS_SoapBool(false), ONS_SoapBool(true)};
    // Unlike Flag, ONS_SoapBool hands back pointers that can be nullptr, so the three transport
    // flags need their own test.
    if (pstStream->RTPMulticast == nullptr || pstStream->RTP_USCORETCP == nullptr ||
        pstStream->RTP_USCORERTSP_USCORETCP == nullptr)
        return nullptr;
    // A recorder with 16 channels reports 3 * 16 = 48 profiles.
    pstProf->MaximumNumberOfProfiles = static_cast<int>(3 * ONS_MEDIA_ChannelCount());
    pstExt->ProfileCapabilities = pstProf;
    *pst = {XAddr(stAt.pszAddr, stAt.u16Port, "media"), pstStream, pstExt};
    return pst->XAddr != nullptr ? pst : nullptr;
}

/* The private extension's entry, then the standard services of the
 * extension: device IO with its counts, recording, search, replay,
 * receiver and the analytics device. */
struct tt__CapabilitiesExtension *ExtensionCap(const ONS_CAPS_AT_S &stAt)
{
    auto *pst = ONS_SoapZero<struct tt__CapabilitiesExtension>();
    auto *pstPlus = ONS_SoapZero<struct tplt__Capabilities>();
    auto *pstIo = ONS_SoapZero<struct tt__DeviceIOCapabilities>();
    auto *pstRec = ONS_SoapZero<struct tt__RecordingCapabilities>();
    auto *pstSearch = ONS_SoapZero<struct tt__SearchCapabilities>();
    auto *pstRecv = ONS_SoapZero<struct tt__ReceiverCapabilities>();
    auto *pstAna = ONS_SoapZero<struct tt__AnalyticsDeviceCapabilities>();
    if (pst == nullptr || pstPlus == nullptr || pstIo == nullptr || pstRec == nullptr || pstSearch == nullptr ||
        pstRecv == nullptr || pstAna == nullptr)
        return nullptr;
    // Read once, so that the device IO counts and the receiver section agree within one answer.
    const int s32Chls = static_cast<int>(ONS_MEDIA_ChannelCount());
    *pstPlus = {XAddr(stAt.pszAddr, stAt.u16Port, "plus"), IntOf(1), IntOf(1)};
    // This pointer and the zero below fill two members each of the device IO section: channels for
    // video and audio sources, zero for video and audio outputs. One test per pointer therefore
    // covers both uses.
    int *ps32Chls = IntOf(s32Chls);
    int *ps32Zero = IntOf(0);
    *pstIo = {XAddr(stAt.pszAddr, stAt.u16Port, "deviceio"), ps32Chls, ps32Zero, ps32Chls, ps32Zero,
              IntOf(static_cast<int>(DEV_GET_ALARM_OUT_NUM()))};
    *pstRec = {XAddr(stAt.pszAddr, stAt.u16Port, "recording"), Flag(false), Flag(false), Flag(false), Flag(false),
               0};
    *pstSearch = {XAddr(stAt.pszAddr, stAt.u16Port, "search"), false_};
    *pstRecv = {XAddr(stAt.pszAddr, stAt.u16Port, "receiver"), false_, false_, true_, s32Chls, 127};
    *pstAna = {XAddr(stAt.pszAddr, stAt.u16Port, "analytics"), Flag(true)};
    *pst = {.tplt__Capabilities = pstPlus, .DeviceIO = pstIo, .Recording = pstRec, .Search = pstSearch,
            .Replay = XAddrCap(stAt, "replay"), .Receiver = pstRecv, .AnalyticsDevice = pstAna};
    // Collects the failures of everything allocated after the first test, including the replay
    // section, which XAddrCap built inside the assignment. A single failed part drops the whole
    // extension, so no half-filled section is returned.
    if (pstPlus->XAddr == nullptr || pstPlus->Enable == nullptr || pstPlus->Support == nullptr ||
        pstIo->XAddr == nullptr || ps32Chls == nullptr || ps32Zero == nullptr || pstIo->RelayOutputs == nullptr ||
        pstRec->XAddr == nullptr || pstSearch->XAddr == nullptr || pst->Replay == nullptr ||
        pstRecv->XAddr == nullptr || pstAna->XAddr == nullptr)
        return nullptr;
    return pst;
}

/* One category's section (All: every one, the extension too; an unknown
 * value: none). A repeated category builds its section again. False when
 * an allocation failed. */
bool FillCategory(struct tt__Capabilities *pstCaps, int s32Cat, const ONS_CAPS_AT_S &stAt)
{
    // The tests below are separate ifs and not a chain, so that All runs through each of them in
    // turn, while a single category matches one and skips the rest.
    const bool bAll = s32Cat == tt__CapabilityCategory__All;
    if (bAll || s32Cat == tt__CapabilityCategory__Analytics)
        if ((pstCaps->Analytics = AnalyticsCap(stAt)) == nullptr)
            return false;
    if (bAll || s32Cat == tt__CapabilityCategory__Device)
        if ((pstCaps->Device = DeviceCap(stAt)) == nullptr)
            return false;
    if (bAll || s32Cat == tt__CapabilityCategory__Events)
        if ((pstCaps->Events = EventCap(stAt)) == nullptr)
            return false;
    if (bAll || s32Cat == tt__CapabilityCategory__Imaging)
        if ((pstCaps->Imaging = XAddrCap(stAt, "imaging")) == nullptr)
            return false;
    if (bAll || s32Cat == tt__CapabilityCategory__Media)
        if ((pstCaps->Media = MediaCap(stAt)) == nullptr)
            return false;
    if (bAll || s32Cat == tt__CapabilityCategory__PTZ)
        if ((pstCaps->PTZ = XAddrCap(stAt, "ptz")) == nullptr)
            return false;
    // The extension has no category test of its own: a client that names single categories gets
    // none of it.
    if (bAll)
        if ((pstCaps->Extension = ExtensionCap(stAt)) == nullptr)
            return false;
    return true;
}

} // namespace

// Finds the address and port to put into answers, depending on where the client of gpstOnsCurSoap
// sits, so that global must already stand for the current request. Returns 0 or a failing step's
// code. The port is stored before the address is looked up, so use neither output when the result
// is not 0.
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
    // Not being able to tell the network is no error for the caller: the answer then carries the
    // device's own address string, cut to ulSize, and the function returns 0.
    if (ONS_PUB_IsInternalNet(gpstOnsCurSoap, &bInternal) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to check net.");
        snprintf(pszAddr, ulSize, "%s", ONS_PUB_GetDeviceIPStr());
        return 0;
    }
    // A local client gets the device address that belongs to its connection. Either way the
    // callee's code is returned as it is, so a failed lookup reaches the handler.
    if (bInternal)
        return ONS_GetDeviceIPBySoap(gpstOnsCurSoap, ulSize, pszAddr);
    /* Outside the local network: the address the client used. */
    return ONS_PUB_RequestHost(gpstOnsCurSoap, ulSize, pszAddr);
}

// Fills the device service's row for GetServices. The capabilities go out as ready XML text, so
// the values here must be kept in step by hand with DeviceCap and __tds__GetServiceCapabilities,
// which report the same facts in typed form.
void ONS_DEVICE_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc)
{
    char szCaps[1024];
    // The four numbers fill the %u places in order: 0 for Dot1XConfigurations, then 32 users, 18
    // name characters and 62 password characters.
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
    // A null pszAddr becomes an empty host for the formatting, because passing nullptr to %s is
    // undefined.
    char szXAddr[128];
    (void)snprintf(szXAddr, sizeof(szXAddr), "http://%s:%u/onvif/device_service", pszAddr != nullptr ? pszAddr : "",
                   static_cast<unsigned>(u16Port));
    // Version 2.40, the same pair that DeviceCap lists as supported. The text is built even when
    // s32IncludeCap is 0; the flag is handed on with it.
    ONS_PUB_FillService(pstSvc, pszAddr, szXAddr, 2, 40, s32IncludeCap, szCaps);
}

// Fills the device IO row. Sources follow the channel count and outputs are 0, so 16 channels give
// VideoSources 16, VideoOutputs 0, AudioSources 16, AudioOutputs 0. The typed counterpart is
// __tmd__GetServiceCapabilities, and a changed count has to be changed in both.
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

// Answers with the sections of the requested categories, each built by FillCategory for one
// address and port determined up front. The response is touched only after the last section
// succeeded, so a failure leaves no partial answer in it.
int __tds__GetCapabilities(struct soap *pstSoap, struct _tds__GetCapabilities *pstReq,
                           struct _tds__GetCapabilitiesResponse *pstRsp)
{
    ONS_PUB_NoVerify(pstSoap);
    // A missing array is accepted when the count is not positive, because that is the form of a
    // request without categories.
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
    /* No category asks for all of them. */
    const enum tt__CapabilityCategory enAll = tt__CapabilityCategory__All;
    // Without categories the loop runs once over enAll, so the default needs no branch of its own:
    // count 1, value All, and FillCategory builds each section.
    const int s32Num = pstReq->__sizeCategory > 0 ? pstReq->__sizeCategory : 1;
    const enum tt__CapabilityCategory *penCat = pstReq->__sizeCategory > 0 ? pstReq->Category : &enAll;
    const ONS_CAPS_AT_S stAt = {szAddr, u16Port};
    auto *pstCaps = ONS_SoapZero<struct tt__Capabilities>();
    bool bOk = pstCaps != nullptr;
    /* The array is C's: any int may stand in it, so it is read as one (a
     * value past PTZ is not a value of the C++ enumeration). */
    static_assert(sizeof(enum tt__CapabilityCategory) == sizeof(int));
    for (int i = 0; bOk && i < s32Num; i++) {
        int s32Cat = 0;
        // Copying the bytes avoids loading an out-of-range value as the enumeration type. Such a
        // value matches no test in FillCategory, adds nothing and still counts as success.
        memcpy(&s32Cat, &penCat[i], sizeof(s32Cat));
        bOk = FillCategory(pstCaps, s32Cat, stAt);
    }
    if (!bOk) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return ONS_ProcessResult(104);
    }
    pstRsp->Capabilities = pstCaps;
    return SOAP_OK;
}

// Builds one row per entry of kServices, with a single address and port for the whole list, so the
// services cannot disagree about where the device is.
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
    // An absent or false flag both end up as 0; the fill functions take a plain int.
    const int s32Cap = pstReq->IncludeCapability == true_ ? 1 : 0;
    for (int i = 0; i < kNum; i++) {
        kServices[i].pfnGetService(s32Cap, szAddr, u16Port, &pstSvc[i]);
        // Has to stay after the call above, so that the table's namespace is the one that remains.
        pstSvc[i].Namespace = const_cast<char *>(kServices[i].pszNamespace);
    }
    pstRsp->__sizeService = kNum;
    pstRsp->Service = pstSvc;
    return SOAP_OK;
}

// The typed form of what ONS_DEVICE_GetService writes as text. It needs no address, so unlike the
// two handlers above it does not depend on the port configuration.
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
    // One test for everything, because the aggregates below store these pointers in many members.
    // They are filled by position: in the system part the seventh value is the true one,
    // HttpFirmwareUpgrade, and in the security part the twelfth, the user token.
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

// The request is not looked at, so a null one is accepted; only the response must exist.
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
    // In the aggregate below the serial port count stands before the inputs, whereas the text in
    // ONS_DEVICEIO_GetService names the inputs first. Keep the order of the structure when editing
    // it.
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
