/*
 * The ONVIF request server: one thread serves the ONVIF port and the
 * sockets the web server hands over, one connection and one request at a
 * time. Every request is bounded (size, nesting, total time) so that a slow
 * or hostile client cannot hold the thread.
 */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>
#include <mutex>

#include "platform/bp/bp.h"
#include "platform/bp/bp_sys.h"
#include "src/frame/port_cfg.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_soap_defer.h"

struct soap *gpstOnsCurSoap = nullptr;

namespace {

constexpr int kRecvTimeoutS = 10;
constexpr int kSendTimeoutS = 10;
constexpr int kTransferTimeoutS = 10;     /* a whole request, however slowly it trickles */
constexpr int kAcceptTimeoutUs = -200000; /* 200 ms */
constexpr ULONG64 kRecvMaxLength = 256 * 1024;
constexpr unsigned kMaxLevel = 32;
constexpr int kBacklog = 100;

struct ONS_SERVER_S {
    std::atomic<bool> bStop{false};
    std::atomic<bool> bExited{true};
    std::mutex mtxFd;
    std::deque<int> dqFds; /* handed-over sockets waiting for the server thread */
    void (*pfnAfterRsp)(void *) = nullptr;
    void *pAfterRspArg = nullptr;
};
ONS_SERVER_S g_stSrv;

/* The server's namespaces: SOAP 1.1 first, any SOAP 1.2 envelope accepted
 * (answers follow the request's version). */
const struct Namespace gastOnsNamespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    /* The prefix the analytics descriptions' types are written with. */
    {"xs", "http://www.w3.org/2001/XMLSchema", nullptr, nullptr},
    {"tns", "urn:nvrcore:onvif-ext:unused", nullptr, nullptr},
    {"tns1", "http://www.onvif.org/ver10/topics", nullptr, nullptr},
    {"c14n", "http://www.w3.org/2001/10/xml-exc-c14n#", nullptr, nullptr},
    {"wsu", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd", nullptr, nullptr},
    {"ds", "http://www.w3.org/2000/09/xmldsig#", nullptr, nullptr},
    {"wsse", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
     "http://docs.oasis-open.org/wss/oasis-wss-wssecurity-secext-1.1.xsd", nullptr},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
    {"wsa5", "http://www.w3.org/2005/08/addressing", nullptr, nullptr},
    {"wsdd", "http://schemas.xmlsoap.org/ws/2005/04/discovery", nullptr, nullptr},
    {"xmime", "http://www.w3.org/2005/05/xmlmime", nullptr, nullptr},
    {"xop", "http://www.w3.org/2004/08/xop/include", nullptr, nullptr},
    {"tplt", "urn:nvrcore:onvif-ext:schema", nullptr, nullptr},
    {"tt", "http://www.onvif.org/ver10/schema", nullptr, nullptr},
    {"wstop", "http://docs.oasis-open.org/wsn/t-1", nullptr, nullptr},
    {"wsrfr", "http://docs.oasis-open.org/wsrf/r-2", nullptr, nullptr},
    {"wsrf-bf", "http://docs.oasis-open.org/wsrf/bf-2", nullptr, nullptr},
    {"tan_ae", "http://www.onvif.org/ver20/analytics/wsdl/AnalyticsEngineBinding", nullptr, nullptr},
    {"tan_re", "http://www.onvif.org/ver20/analytics/wsdl/RuleEngineBinding", nullptr, nullptr},
    {"tan", "http://www.onvif.org/ver20/analytics/wsdl", nullptr, nullptr},
    {"tds", "http://www.onvif.org/ver10/device/wsdl", nullptr, nullptr},
    {"tes-cppb", "http://www.onvif.org/ver10/events/wsdl/CreatePullPointBinding", nullptr, nullptr},
    {"tes-e", "http://www.onvif.org/ver10/events/wsdl/EventBinding", nullptr, nullptr},
    {"tes-nc", "http://www.onvif.org/ver10/events/wsdl/NotificationConsumerBinding", nullptr, nullptr},
    {"tes-np", "http://www.onvif.org/ver10/events/wsdl/NotificationProducerBinding", nullptr, nullptr},
    {"tes-ppb", "http://www.onvif.org/ver10/events/wsdl/PullPointBinding", nullptr, nullptr},
    {"tes-pps", "http://www.onvif.org/ver10/events/wsdl/PullPointSubscriptionBinding", nullptr, nullptr},
    {"tev", "http://www.onvif.org/ver10/events/wsdl", nullptr, nullptr},
    {"tes-psmb", "http://www.onvif.org/ver10/events/wsdl/PausableSubscriptionManagerBinding", nullptr, nullptr},
    {"wsnt", "http://docs.oasis-open.org/wsn/b-2", nullptr, nullptr},
    {"tes-sm", "http://www.onvif.org/ver10/events/wsdl/SubscriptionManagerBinding", nullptr, nullptr},
    {"timg", "http://www.onvif.org/ver20/imaging/wsdl", nullptr, nullptr},
    {"tmd", "http://www.onvif.org/ver10/deviceIO/wsdl", nullptr, nullptr},
    {"tpl", "urn:nvrcore:onvif-ext:wsdl", nullptr, nullptr},
    {"tptz", "http://www.onvif.org/ver20/ptz/wsdl", nullptr, nullptr},
    {"trc", "http://www.onvif.org/ver10/recording/wsdl", nullptr, nullptr},
    {"trp", "http://www.onvif.org/ver10/replay/wsdl", nullptr, nullptr},
    {"trt", "http://www.onvif.org/ver10/media/wsdl", nullptr, nullptr},
    {"trv", "http://www.onvif.org/ver10/receiver/wsdl", nullptr, nullptr},
    {"tse", "http://www.onvif.org/ver10/search/wsdl", nullptr, nullptr},
    {"ter", "http://www.onvif.org/ver10/error", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

/* Private backup-server operations: refused in normal work mode, among the
 * few served in backup mode. */
const char *const kBackupOps[] = {
    "tpl:AddHostToBackupServer", "tpl:RemoveHostFromBackupServer", "tpl:ChangeHostChlInfo",
    "tpl:UpdateMoveBackProgress", "tpl:MoveBackComplete",         "tpl:SendHostStorageStatus",
};

/* What a backup server serves besides the backup operations. */
const char *const kBackupModeOps[] = {
    "tds:GetDeviceInformation", "tds:SetSystemDateAndTime", "tds:GetSystemDateAndTime", "tds:SetSystemFactoryDefault",
    "tds:UpgradeSystemFirmware", "tds:SystemReboot", "tds:RestoreSystem", "tds:GetSystemBackup", "tds:GetSystemLog",
    "tds:GetSystemSupportInformation", "tds:GetUsers", "tds:CreateUsers", "tds:DeleteUsers", "tds:SetUser",
    "tds:GetWsdlUrl", "tds:GetCapabilities", "tds:GetServices", "tds:GetNetworkInterfaces",
    "tds:SetNetworkInterfaces", "tds:GetNetworkDefaultGateway", "tds:SetNetworkDefaultGateway", "tds:GetHostname",
    "tds:SetHostnameFromDHCP", "tds:SetHostname", "tds:GetScopes", "tds:SetScopes", "tds:AddScopes",
    "tds:RemoveScopes", "tds:GetDiscoveryMode", "tds:SetDiscoveryMode", "tds:GetDNS", "tds:SetDNS",
    "tds:SetNetworkProtocols", "tds:GetNetworkProtocols", "tds:GetZeroConfiguration", "tds:SetZeroConfiguration",
    "tds:GetRemoteDiscoveryMode", "tds:SetRemoteDiscoveryMode", "tds:GetDPAddresses", "tds:GetEndpointReference",
    "tds:GetRemoteUser", "tds:SetRemoteUser", "tds:SetDPAddresses", "tds:GetNTP", "tds:SetNTP",
    "tds:GetServiceCapabilities", "tds:GetDynamicDNS", "tds:SetDynamicDNS", "tds:GetIPAddressFilter",
    "tds:SetIPAddressFilter", "tds:AddIPAddressFilter", "tds:RemoveIPAddressFilter", "tds:GetAccessPolicy",
    "tds:SetAccessPolicy", "tds:CreateCertificate", "tds:GetCertificates", "tds:GetCertificatesStatus",
    "tds:SetCertificatesStatus", "tds:DeleteCertificates", "tds:GetPkcs10Request", "tds:LoadCertificates",
    "tds:GetClientCertificateMode", "tds:SetClientCertificateMode", "tds:SendAuxiliaryCommand",
    "tds:GetCACertificates", "tds:LoadCertificateWithPrivateKey", "tds:GetCertificateInformation",
    "tds:LoadCACertificates", "tds:CreateDot1XConfiguration", "tds:SetDot1XConfiguration",
    "tds:GetDot1XConfiguration", "tds:GetDot1XConfigurations", "tds:DeleteDot1XConfiguration",
    "tds:GetDot11Capabilities", "tds:GetDot11Status", "tds:ScanAvailableDot11Networks", "tds:StartFirmwareUpgrade",
    "tds:GetSystemUris", "tse:GetRecordingSummary", "tse:GetRecordingInformation", "tse:GetMediaAttributes",
    "tse:FindRecordings", "tse:GetRecordingSearchResults", "tse:FindEvents", "tse:GetEventSearchResults",
    "tse:GetSearchState", "tse:EndSearch", "tse:FindMetadata", "tse:GetMetadataSearchResults", "tse:FindPTZPosition",
    "tse:GetPTZPositionSearchResults", "trp:GetServiceCapabilities", "trp:GetReplayUri", "trp:GetReplayConfiguration",
    "trp:SetReplayConfiguration",
};

/* Operations the device does not support: answered 325 before the library
 * reads them. The WS-Discovery ones keep a Probe on the ONVIF port away from
 * the discovery client's callbacks. */
const char *const kUnsupportedOps[] = {
    "wsdd:Hello", "wsdd:Bye", "wsdd:Probe", "wsdd:ProbeMatches", "wsdd:Resolve", "wsdd:ResolveMatches",
    "tds:StartSystemRestore", "tds:GetSystemUris", "tds:ScanAvailableDot11Networks", "tds:GetDot11Status",
    "tds:GetDot11Capabilities", "tds:DeleteDot1XConfiguration", "tds:GetDot1XConfigurations",
    "tds:GetDot1XConfiguration", "tds:SetDot1XConfiguration", "tds:CreateDot1XConfiguration",
    "tds:LoadCACertificates", "tds:GetCertificateInformation", "tds:LoadCertificateWithPrivateKey",
    "tds:GetCACertificates", "tds:SendAuxiliaryCommand", "tds:SetClientCertificateMode",
    "tds:GetClientCertificateMode", "tds:LoadCertificates", "tds:GetPkcs10Request", "tds:DeleteCertificates",
    "tds:SetCertificatesStatus", "tds:GetCertificatesStatus", "tds:GetCertificates", "tds:CreateCertificate",
    "tds:SetAccessPolicy", "tds:GetAccessPolicy", "tds:RemoveIPAddressFilter", "tds:AddIPAddressFilter",
    "tds:SetIPAddressFilter", "tds:GetIPAddressFilter", "tds:SetDynamicDNS", "tds:GetDynamicDNS",
    "tds:SetDPAddresses", "tds:SetRemoteUser", "tds:GetRemoteUser", "tds:GetEndpointReference",
    "tds:GetDPAddresses", "tds:SetRemoteDiscoveryMode", "tds:GetRemoteDiscoveryMode",
    "tds:SetZeroConfiguration", "tds:GetZeroConfiguration", "tds:SetNetworkProtocols", "tds:SetDiscoveryMode",
    "tds:GetDiscoveryMode", "tds:RemoveScopes", "tds:AddScopes", "tds:SetHostnameFromDHCP", "tds:GetWsdlUrl",
    "tds:SetUser", "tds:DeleteUsers", "tds:CreateUsers", "tds:GetUsers", "tds:GetSystemSupportInformation",
    "tds:GetSystemLog", "tds:GetSystemBackup", "tds:RestoreSystem", "tds:UpgradeSystemFirmware",
    "tmd:SendReceiveSerialCommand", "tmd:GetSerialPortConfigurationOptions", "tmd:SetSerialPortConfiguration",
    "tmd:GetSerialPortConfiguration", "tmd:GetSerialPorts", "tmd:GetAudioSourceConfigurationOptions",
    "tmd:GetVideoOutputConfigurationOptions", "tmd:GetVideoSourceConfigurationOptions",
    "tmd:SetVideoOutputConfiguration", "tmd:GetVideoOutputConfiguration", "tmd:GetVideoOutputs",
    "tmd:GetAudioOutputConfigurationOptions", "tmd:SetAudioOutputConfiguration",
    "tmd:SetAudioSourceConfiguration", "tmd:SetVideoSourceConfiguration", "tmd:GetAudioOutputConfiguration",
    "tmd:GetAudioSourceConfiguration", "tmd:GetVideoSourceConfiguration", "tmd:GetAudioOutputs",
    "trt:SetVideoSourceMode", "trt:GetVideoSourceModes", "trt:SetVideoAnalyticsConfiguration",
    "trt:GetCompatibleAudioDecoderConfigurations", "trt:GetCompatibleAudioOutputConfigurations",
    "trt:GetCompatibleVideoAnalyticsConfigurations", "trt:GetVideoAnalyticsConfiguration",
    "trt:GetVideoAnalyticsConfigurations", "trt:RemoveVideoAnalyticsConfiguration",
    "trt:AddVideoAnalyticsConfiguration", "trt:GetMetadataConfigurationOptions",
    "trt:GetAudioSourceConfigurationOptions", "trt:GetVideoSourceConfigurationOptions",
    "trt:GetCompatibleMetadataConfigurations", "trt:GetCompatibleAudioSourceConfigurations",
    "trt:GetCompatibleAudioEncoderConfigurations", "trt:GetCompatibleVideoSourceConfigurations",
    "trt:GetCompatibleVideoEncoderConfigurations", "trt:GetMetadataConfiguration",
    "trt:GetMetadataConfigurations", "trt:RemoveMetadataConfiguration", "trt:AddMetadataConfiguration",
    "trt:SetMetadataConfiguration", "trt:StopMulticastStreaming", "trt:StartMulticastStreaming",
    "trt:GetGuaranteedNumberOfVideoEncoderInstances", "trt:GetAudioDecoderConfigurationOptions",
    "trt:GetAudioOutputConfigurationOptions", "trt:GetAudioEncoderConfigurationOptions",
    "trt:SetAudioDecoderConfiguration", "trt:SetAudioOutputConfiguration", "trt:SetAudioEncoderConfiguration",
    "trt:SetAudioSourceConfiguration", "trt:SetVideoSourceConfiguration", "trt:GetAudioDecoderConfiguration",
    "trt:GetAudioOutputConfiguration", "trt:GetAudioDecoderConfigurations",
    "trt:GetAudioOutputConfigurations", "trt:DeleteProfile", "trt:RemoveAudioDecoderConfiguration",
    "trt:RemoveAudioOutputConfiguration", "trt:RemovePTZConfiguration", "trt:RemoveAudioSourceConfiguration",
    "trt:RemoveAudioEncoderConfiguration", "trt:RemoveVideoSourceConfiguration",
    "trt:RemoveVideoEncoderConfiguration", "trt:AddAudioDecoderConfiguration",
    "trt:AddAudioOutputConfiguration", "trt:AddPTZConfiguration", "trt:AddAudioSourceConfiguration",
    "trt:AddAudioEncoderConfiguration", "trt:AddVideoSourceConfiguration", "trt:AddVideoEncoderConfiguration",
    "trt:CreateProfile", "trt:GetAudioOutputs", "timg:GetStatus", "tptz:AbsoluteMove",
    "tptz:GetCompatibleConfigurations", "tptz:RelativeMove", "tptz:SetConfiguration", "tptz:SetHomePosition",
    "tptz:GotoHomePosition", "tptz:GetStatus", "tse:GetPTZPositionSearchResults", "tse:FindPTZPosition",
    "tse:GetMetadataSearchResults", "tse:FindMetadata", "trv:GetReceiverState", "trv:SetReceiverMode",
    "trv:ConfigureReceiver", "trv:DeleteReceiver", "trv:CreateReceiver", "trc:GetRecordingJobState",
    "trc:SetRecordingJobMode", "trc:GetRecordingJobConfiguration", "trc:SetRecordingJobConfiguration",
    "trc:GetRecordingJobs", "trc:DeleteRecordingJob", "trc:CreateRecordingJob", "trc:SetTrackConfiguration",
    "trc:GetTrackConfiguration", "trc:DeleteTrack", "trc:CreateTrack", "trc:GetRecordingOptions",
    "trc:GetRecordingConfiguration", "trc:SetRecordingConfiguration", "trc:GetRecordings",
    "trc:DeleteRecording", "trc:CreateRecording", "trc:GetServiceCapabilities",
    "tpl:SetDisconnectStoreConfiguration", "tpl:SetUpnpMapInfo", "tpl:GetUpnpMapInfo", "tpl:SendCommand",
    "tpl:ChangeStreamMode", "tpl:SetDigitalInputConfiguration", "tpl:GetDigitalInputs",
    "tpl:GetCurrentSceneType", "tpl:SetCurrentSceneType", "tpl:GetSceneTypeOptions",
    "tpl:SetImagingSettingDefault", "tpl:SetImagingSettings", "tpl:GetImagingSettings",
    "tpl:GetImagingOptions", "tpl:GetTrack",
};

bool MatchesOne(struct soap *pstSoap, const char *const *ppszTags, size_t ulNum)
{
    for (size_t i = 0; i < ulNum; i++)
        if (soap_match_tag(pstSoap, pstSoap->tag, ppszTags[i]) == SOAP_OK)
            return true;
    return false;
}

template <size_t N>
bool MatchesOne(struct soap *pstSoap, const char *const (&apszTags)[N])
{
    return MatchesOne(pstSoap, apszTags, N);
}

void FreeSoapCtx(struct soap *pstSoap)
{
    soap_destroy(pstSoap);
    soap_end(pstSoap);
    soap_free(pstSoap); /* soap_done closes the connection */
}

void RunAfterRsp()
{
    void (*pfn)(void *) = g_stSrv.pfnAfterRsp;
    void *pArg = g_stSrv.pAfterRspArg;
    g_stSrv.pfnAfterRsp = nullptr;
    g_stSrv.pAfterRspArg = nullptr;
    if (pfn != nullptr)
        pfn(pArg);
}

/* One connection: 0 served, or the library's error after a fault was sent.
 * One request per connection: nothing is kept alive. */
int ServeSoap(struct soap *pstSoap)
{
    soap_begin(pstSoap);
    if (soap_begin_recv(pstSoap) != SOAP_OK) {
        if (pstSoap->error < SOAP_STOP)
            return soap_send_fault(pstSoap);
        soap_closesock(pstSoap);
        return pstSoap->error;
    }
    if (soap_envelope_begin_in(pstSoap) != SOAP_OK || soap_recv_header(pstSoap) != SOAP_OK ||
        soap_body_begin_in(pstSoap) != SOAP_OK)
        return soap_send_fault(pstSoap);
    if (soap_peek_element(pstSoap) != SOAP_OK)
        return soap_send_fault(pstSoap);
    if (ONS_PUB_CheckRequestAllowed(pstSoap) != SOAP_OK) {
        pstSoap->error = SOAP_FAULT;
        return soap_send_fault(pstSoap);
    }
    gpstOnsCurSoap = pstSoap;
    /* An answer that waits for an event: the body may keep the context. */
    if (const ONS_SOAP_RECV_PF pfnRecv = ONS_SoapDeferFind(pstSoap); pfnRecv != nullptr)
        return pfnRecv(pstSoap) == SOAP_OK ? ONS_SERVE_KEPT : soap_send_fault(pstSoap);
    if (soap_serve_request(pstSoap) != SOAP_OK)
        return soap_send_fault(pstSoap);
    if (pstSoap->fserveloop != nullptr && pstSoap->fserveloop(pstSoap) != SOAP_OK)
        return soap_send_fault(pstSoap);
    return SOAP_OK;
}

/* Serves one context and frees it (which closes its connection). */
int ServeConn(struct soap *pstSoap)
{
    const int s32Ret = ServeSoap(pstSoap);
    gpstOnsCurSoap = nullptr;
    if (s32Ret == ONS_SERVE_KEPT) {
        /* Its keeper answers and frees it, perhaps already. */
        g_stSrv.pfnAfterRsp = nullptr;
        g_stSrv.pAfterRspArg = nullptr;
        return s32Ret;
    }
    /* Only after an answer that left whole; one that did not drops the
     * action, so no later request sets it off. */
    if (s32Ret == SOAP_OK) {
        RunAfterRsp();
    } else {
        g_stSrv.pfnAfterRsp = nullptr;
        g_stSrv.pAfterRspArg = nullptr;
    }
    gpstOnsCurSoap = nullptr;
    FreeSoapCtx(pstSoap);
    return s32Ret;
}

/* Takes a handed-over socket into a new context and serves it; a socket
 * that cannot be served is closed. */
int ServeHandedFd(int s32Fd)
{
    if (s32Fd < 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid fd(%d).", s32Fd);
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Create http soap msg fail, s32Fd is %d.", s32Fd);
        return -1;
    }
    int s32Err = 0;
    socklen_t ulLen = sizeof(s32Err);
    const int s32Got = getsockopt(s32Fd, SOL_SOCKET, SO_ERROR, &s32Err, &ulLen);
    struct sockaddr_storage stPeer{};
    socklen_t ulPeerLen = sizeof(stPeer);
    char szPeer[64] = {};
    uint16_t u16Port = 0;
    bool bOk = false;
    if (s32Got != 0 || s32Err != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fd may be closed(%d), Errno is %d, lRet is %ld", s32Fd, s32Err,
                static_cast<long>(s32Got));
    } else if (getpeername(s32Fd, reinterpret_cast<sockaddr *>(&stPeer), &ulPeerLen) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "getpeername fail, fd is %d, strerror is %s", s32Fd, strerror(errno));
    } else if (ONS_PUB_ConvertComSockaddr(&stPeer, sizeof(szPeer), szPeer, &u16Port) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get addr str");
    } else {
        bOk = true;
    }
    struct soap *pstSoap = bOk ? soap_new1(SOAP_C_UTFSTRING) : nullptr;
    if (bOk && pstSoap == nullptr)
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory.");
    if (pstSoap == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Create http soap msg fail, s32Fd is %d.", s32Fd);
        close(s32Fd);
        return -1;
    }
    ONS_InitSoapCtx(pstSoap);
    pstSoap->socket = s32Fd;
    in_addr stIn{};
    if (inet_pton(AF_INET, szPeer, &stIn) == 1)
        pstSoap->ip = ntohl(stIn.s_addr);
    pstSoap->port = u16Port;
    const size_t ulCopy = ulPeerLen < sizeof(pstSoap->peer) ? ulPeerLen : sizeof(pstSoap->peer);
    memcpy(&pstSoap->peer, &stPeer, ulCopy);
    pstSoap->peerlen = ulCopy;
    snprintf(pstSoap->host, sizeof(pstSoap->host), "%s", szPeer);
    return ServeConn(pstSoap);
}

void ServeQueuedFds()
{
    for (;;) {
        int s32Fd = -1;
        {
            std::lock_guard lk(g_stSrv.mtxFd);
            if (g_stSrv.dqFds.empty())
                return;
            s32Fd = g_stSrv.dqFds.front();
            g_stSrv.dqFds.pop_front();
        }
        (void)ServeHandedFd(s32Fd);
    }
}

void DropQueuedFds()
{
    std::lock_guard lk(g_stSrv.mtxFd);
    for (int s32Fd : g_stSrv.dqFds)
        close(s32Fd);
    g_stSrv.dqFds.clear();
}

void *ServerProc(void *)
{
    struct soap *pstMaster = soap_new1(SOAP_C_UTFSTRING);
    if (pstMaster == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory.");
        DropQueuedFds();
        g_stSrv.bExited = true;
        return nullptr;
    }
    ONS_InitSoapCtx(pstMaster);
    if (!soap_valid_socket(soap_bind(pstMaster, nullptr, ONS_PUB_GetOnvifPort(), kBacklog))) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to bind soap socket");
        PORT_ReportOpenFailure(PORT_SVC_ONVIF, ONS_PUB_GetOnvifPort(), pstMaster->errnum);
        FreeSoapCtx(pstMaster);
        DropQueuedFds();
        /* Marked on every end: a port change never waits for a gone thread. */
        g_stSrv.bExited = true;
        return nullptr;
    }
    while (true) {
        ONS_DrainSysEvents();
        if (g_stSrv.bStop)
            break;
        ServeQueuedFds();
        if (!soap_valid_socket(soap_accept(pstMaster)))
            continue;
        struct soap *pstCopy = soap_copy(pstMaster);
        /* The copy owns the accepted socket now. */
        const SOAP_SOCKET s32Accepted = pstMaster->socket;
        pstMaster->socket = SOAP_INVALID_SOCKET;
        if (pstCopy == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Soap copy fail");
            close(s32Accepted);
            continue;
        }
        (void)ServeConn(pstCopy);
    }
    const int s32Listen = pstMaster->master;
    FreeSoapCtx(pstMaster);
    DropQueuedFds();
    ONS_LOG(BP_LOG_DETAIL, 0, "Close soap fd, %d.", s32Listen);
    g_stSrv.bExited = true;
    return nullptr;
}

} // namespace

void ONS_InitSoapCtx(struct soap *pstSoap)
{
    /* UTF-8 strings in and out; no keep-alive: one request per connection,
     * so no idle connection holds the server thread. */
    soap_set_imode(pstSoap, SOAP_C_UTFSTRING);
    soap_set_omode(pstSoap, SOAP_C_UTFSTRING);
    soap_clr_omode(pstSoap, SOAP_IO_KEEPALIVE);
    soap_set_namespaces(pstSoap, gastOnsNamespaces);
    pstSoap->bind_flags = SO_REUSEADDR;
    pstSoap->connect_timeout = 60;
    pstSoap->socket_flags = MSG_DONTWAIT;
    pstSoap->send_timeout = kSendTimeoutS;
    pstSoap->recv_timeout = kRecvTimeoutS;
    pstSoap->transfer_timeout = kTransferTimeoutS;
    pstSoap->accept_timeout = kAcceptTimeoutUs;
    pstSoap->recv_maxlength = kRecvMaxLength;
    pstSoap->maxlevel = kMaxLevel;
    soap_register_plugin_arg(pstSoap, soap_wsse, nullptr);
}

int ONS_PUB_CheckRequestAllowed(struct soap *pstSoap)
{
    gpstOnsCurSoap = pstSoap;
    uint32_t u32Code = 0;
    if (ONS_PUB_IsBackupMode()) {
        if (!MatchesOne(pstSoap, kBackupModeOps) && !MatchesOne(pstSoap, kBackupOps))
            u32Code = 325;
    } else if (MatchesOne(pstSoap, kBackupOps)) {
        u32Code = 325;
    }
    if (u32Code == 0 &&
        (MatchesOne(pstSoap, kUnsupportedOps) || MatchesOne(pstSoap, gapszOnsUnofferedOps, gulOnsUnofferedOpsNum)))
        u32Code = 325;
    if (u32Code != 0)
        soap_wsse_delete_Security(pstSoap);
    return ONS_ProcessResult(u32Code);
}

std::vector<int> ONS_QueuedFds()
{
    std::lock_guard lk(g_stSrv.mtxFd);
    return std::vector<int>(g_stSrv.dqFds.begin(), g_stSrv.dqFds.end());
}

void ONS_SetAfterRsp(void (*pfnAction)(void *), void *pArg)
{
    g_stSrv.pfnAfterRsp = pfnAction;
    g_stSrv.pAfterRspArg = pArg;
}

void ONS_SocketLineProc(int s32Fd, void *)
{
    if (g_stSrv.bExited || g_stSrv.bStop) {
        /* No server thread to take it (bind failure, port change). */
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Create http soap msg fail, s32Fd is %d.", s32Fd);
        if (s32Fd >= 0)
            close(s32Fd);
        return;
    }
    std::lock_guard lk(g_stSrv.mtxFd);
    g_stSrv.dqFds.push_back(s32Fd);
}

int ONS_ServeCtx(struct soap *pstSoap)
{
    return ServeConn(pstSoap);
}

int ONS_ServeFd(int s32Fd)
{
    return ServeHandedFd(s32Fd);
}

uint32_t ONS_StartServer()
{
    g_stSrv.bStop = false;
    g_stSrv.bExited = false;
    const uint32_t u32Ret = BP_thr_create(ServerProc, nullptr);
    if (u32Ret != 0)
        g_stSrv.bExited = true;
    return u32Ret;
}

void ONS_StopServer()
{
    g_stSrv.bStop = true;
    while (!g_stSrv.bExited)
        usleep(10 * 1000);
    g_stSrv.bStop = false;
}

void ONS_ServerResetForTest()
{
    ONS_StopServer();
    DropQueuedFds();
    g_stSrv.pfnAfterRsp = nullptr;
    g_stSrv.pAfterRspArg = nullptr;
}
