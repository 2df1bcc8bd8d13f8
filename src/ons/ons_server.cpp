/*
 * The ONVIF request server. Two threads: the receive thread takes the
 * connections of the ONVIF port and the sockets the web server hands over
 * and gathers each one's request (one per connection) without blocking on
 * any of them; only a request that has arrived whole, within 2 s of its
 * connection, goes to the server thread, which serves requests one at a
 * time (operation bodies share the current context and the media store).
 * So an idle, slow or half-sent connection never holds the server thread;
 * it costs one slot of the receive thread until its time is up, and when
 * the slots (256) or their buffered bytes (16 MiB) run out the oldest goes
 * first. Requests are bounded in size and nesting.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_http.h"
#include "platform/sys/sys_clock.h"

#include "platform/bp/bp.h"
#include "platform/bp/bp_sys.h"
#include "src/frame/port_cfg.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_soap_defer.h"

struct soap *gpstOnsCurSoap = nullptr;

namespace {

constexpr int kRecvTimeoutS = 10;
constexpr int kSendTimeoutS = 3;          /* an answer to a client that does not read */
constexpr int kTransferTimeoutS = 10;
constexpr ULONG64 kRecvMaxLength = 256 * 1024;
constexpr unsigned kMaxLevel = 32;
constexpr int kBacklog = 100;
constexpr uint64_t kArriveMs = 2000;          /* a whole request, from its connection on */
constexpr size_t kMaxPending = 256;           /* connections whose request is on its way */
constexpr size_t kPendingBytesMax = 16u << 20; /* what those hold in all */
constexpr size_t kMaxReady = 128;             /* whole requests waiting for the server thread */
constexpr int kServerPollMs = 100;
constexpr uint64_t kTagListen = 1;
constexpr uint64_t kTagWake = 2;
constexpr uint64_t kTagConnBase = 16;

/* A whole request and the connection it came on. */
struct ONS_READY_S {
    int s32Fd = -1;
    bool bHanded = false;
    std::string strReq;
    BP_HTTP_HEAD_S stHead{};
};

struct ONS_SERVER_S {
    std::atomic<bool> bStop{false};
    std::atomic<bool> bExited{true};
    std::mutex mtxFd; /* dqIntake, setHanded, dqReady */
    std::condition_variable cvReady;
    std::deque<int> dqIntake;      /* handed-over sockets the receive thread has not taken yet */
    std::set<int> setHanded;       /* handed-over sockets not yet served or refused */
    std::deque<ONS_READY_S> dqReady;
    int s32WakeFd = -1;            /* the receive thread's wake-up */
    void (*pfnAfterRsp)(void *) = nullptr;
    void *pAfterRspArg = nullptr;
};
ONS_SERVER_S g_stSoapSrv;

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
    void (*pfn)(void *) = g_stSoapSrv.pfnAfterRsp;
    void *pArg = g_stSoapSrv.pAfterRspArg;
    g_stSoapSrv.pfnAfterRsp = nullptr;
    g_stSoapSrv.pAfterRspArg = nullptr;
    if (pfn != nullptr)
        pfn(pArg);
}

/* The fault of a request read up to its body: one that ends inside it is
 * not well formed (the library reads that as a peer gone and would send
 * nothing). */
int RequestFault(struct soap *pstSoap)
{
    if (pstSoap->error == SOAP_EOF)
        pstSoap->error = SOAP_SYNTAX_ERROR;
    return ONS_SoapSendFault(pstSoap);
}

/* One connection: 0 served, or the library's error after a fault was sent
 * (every fault with a subcode and a reason, see ONS_SoapSendFault). One
 * request per connection: nothing is kept alive. */
int ServeSoap(struct soap *pstSoap)
{
    soap_begin(pstSoap);
    if (soap_begin_recv(pstSoap) != SOAP_OK) {
        if (pstSoap->error < SOAP_STOP)
            return ONS_SoapSendFault(pstSoap);
        soap_closesock(pstSoap);
        return pstSoap->error;
    }
    if (soap_envelope_begin_in(pstSoap) != SOAP_OK || soap_recv_header(pstSoap) != SOAP_OK ||
        soap_body_begin_in(pstSoap) != SOAP_OK)
        return RequestFault(pstSoap);
    if (soap_peek_element(pstSoap) != SOAP_OK)
        return RequestFault(pstSoap);
    if (ONS_PUB_CheckRequestAllowed(pstSoap) != SOAP_OK) {
        pstSoap->error = SOAP_FAULT;
        return RequestFault(pstSoap);
    }
    gpstOnsCurSoap = pstSoap;
    /* An answer that waits for an event: the body may keep the context. */
    if (const ONS_SOAP_RECV_PF pfnRecv = ONS_SoapDeferFind(pstSoap); pfnRecv != nullptr)
        return pfnRecv(pstSoap) == SOAP_OK ? ONS_SERVE_KEPT : RequestFault(pstSoap);
    if (soap_serve_request(pstSoap) != SOAP_OK)
        return RequestFault(pstSoap);
    if (pstSoap->fserveloop != nullptr && pstSoap->fserveloop(pstSoap) != SOAP_OK)
        return RequestFault(pstSoap);
    return SOAP_OK;
}

/* Serves one context and frees it (which closes its connection). */
int ServeConn(struct soap *pstSoap)
{
    const int s32Ret = ServeSoap(pstSoap);
    gpstOnsCurSoap = nullptr;
    if (s32Ret == ONS_SERVE_KEPT) {
        /* Its keeper answers and frees it, perhaps already. */
        g_stSoapSrv.pfnAfterRsp = nullptr;
        g_stSoapSrv.pAfterRspArg = nullptr;
        return s32Ret;
    }
    /* Only after an answer that left whole; one that did not drops the
     * action, so no later request sets it off. */
    if (s32Ret == SOAP_OK) {
        RunAfterRsp();
    } else {
        g_stSoapSrv.pfnAfterRsp = nullptr;
        g_stSoapSrv.pAfterRspArg = nullptr;
    }
    gpstOnsCurSoap = nullptr;
    FreeSoapCtx(pstSoap);
    return s32Ret;
}

/* ---- The request from memory ------------------------------------------------- */

/* A gathered request; the context reads it through its receive hook and
 * frees it with itself (a plug-in's delete hook), whoever frees the
 * context. */
struct ONS_REQ_BUF_S {
    std::string str;
    size_t ulPos = 0;
};
const char kReqBufId[] = "ons-request";

void ReqBufDelete(struct soap *, struct soap_plugin *pstPlugin)
{
    delete static_cast<ONS_REQ_BUF_S *>(pstPlugin->data);
}

int ReqBufInit(struct soap *, struct soap_plugin *pstPlugin, void *pArg)
{
    pstPlugin->id = kReqBufId;
    pstPlugin->data = pArg;
    pstPlugin->fcopy = nullptr;
    pstPlugin->fdelete = ReqBufDelete;
    return SOAP_OK;
}

size_t ReqBufRecv(struct soap *pstSoap, char *pcBuf, size_t ulLen)
{
    auto *pstBuf = static_cast<ONS_REQ_BUF_S *>(soap_lookup_plugin(pstSoap, kReqBufId));
    if (pstBuf == nullptr)
        return 0;
    const size_t ulTake = std::min(ulLen, pstBuf->str.size() - pstBuf->ulPos);
    memcpy(pcBuf, pstBuf->str.data() + pstBuf->ulPos, ulTake);
    pstBuf->ulPos += ulTake;
    return ulTake;
}

/* Gives the context the request to read. */
bool AttachRequest(struct soap *pstSoap, std::string &&strReq)
{
    auto *pstBuf = new ONS_REQ_BUF_S{std::move(strReq), 0};
    if (soap_register_plugin_arg(pstSoap, ReqBufInit, pstBuf) != SOAP_OK) {
        delete pstBuf;
        return false;
    }
    pstSoap->frecv = ReqBufRecv;
    return true;
}

/* Peer address of the context as the listener sets it for an accepted
 * connection: false when it cannot be read. */
bool SetPeer(struct soap *pstSoap, int s32Fd)
{
    struct sockaddr_storage stPeer{};
    socklen_t ulPeerLen = sizeof(stPeer);
    char szPeer[64] = {};
    uint16_t u16Port = 0;
    if (getpeername(s32Fd, reinterpret_cast<sockaddr *>(&stPeer), &ulPeerLen) != 0 ||
        ONS_PUB_ConvertComSockaddr(&stPeer, sizeof(szPeer), szPeer, &u16Port) != 0)
        return false;
    in_addr stIn{};
    if (inet_pton(AF_INET, szPeer, &stIn) == 1)
        pstSoap->ip = ntohl(stIn.s_addr);
    pstSoap->port = u16Port;
    const size_t ulCopy = ulPeerLen < sizeof(pstSoap->peer) ? ulPeerLen : sizeof(pstSoap->peer);
    memcpy(&pstSoap->peer, &stPeer, ulCopy);
    pstSoap->peerlen = ulCopy;
    snprintf(pstSoap->host, sizeof(pstSoap->host), "%s", szPeer);
    return true;
}

void ForgetHanded(const ONS_READY_S &stReq)
{
    if (!stReq.bHanded)
        return;
    std::lock_guard lk(g_stSoapSrv.mtxFd);
    g_stSoapSrv.setHanded.erase(stReq.s32Fd);
}

/* Answers with a status line and no body, and closes. */
void RefuseConn(int s32Fd, const char *pszStatus)
{
    char szRsp[128];
    const int s32Len =
        snprintf(szRsp, sizeof(szRsp), "HTTP/1.1 %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", pszStatus);
    (void)send(s32Fd, szRsp, static_cast<size_t>(s32Len), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(s32Fd);
}

/* Serves a whole request on the calling thread: a snapshot address goes to
 * the picture worker, everything else through the SOAP library. The
 * connection is the callee's. */
int ServeReady(ONS_READY_S &&stReq)
{
    ForgetHanded(stReq);
    if (ONS_SNAP_IsSnapshotRequest(&stReq.stHead)) {
        ONS_SNAP_Take(stReq.s32Fd, stReq.stHead, std::move(stReq.strReq));
        return SOAP_OK;
    }
    struct soap *pstSoap = soap_new1(SOAP_C_UTFSTRING);
    if (pstSoap == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory.");
        close(stReq.s32Fd);
        return SOAP_EOM;
    }
    ONS_InitSoapCtx(pstSoap);
    pstSoap->socket = stReq.s32Fd;
    if (!SetPeer(pstSoap, stReq.s32Fd) || !AttachRequest(pstSoap, std::move(stReq.strReq))) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Create http soap msg fail, s32Fd is %d.", stReq.s32Fd);
        FreeSoapCtx(pstSoap);
        return SOAP_ERR;
    }
    return ServeConn(pstSoap);
}

/* Whether the socket is one the server can take: the checks a handed-over
 * socket must pass, logged as they fail. */
bool HandedUsable(int s32Fd)
{
    if (s32Fd < 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid fd(%d).", s32Fd);
        return false;
    }
    int s32Err = 0;
    socklen_t ulLen = sizeof(s32Err);
    const int s32Got = getsockopt(s32Fd, SOL_SOCKET, SO_ERROR, &s32Err, &ulLen);
    struct sockaddr_storage stPeer{};
    socklen_t ulPeerLen = sizeof(stPeer);
    char szPeer[64] = {};
    if (s32Got != 0 || s32Err != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fd may be closed(%d), Errno is %d, lRet is %ld", s32Fd, s32Err,
                static_cast<long>(s32Got));
    } else if (getpeername(s32Fd, reinterpret_cast<sockaddr *>(&stPeer), &ulPeerLen) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "getpeername fail, fd is %d, strerror is %s", s32Fd, strerror(errno));
    } else if (ONS_PUB_ConvertComSockaddr(&stPeer, sizeof(szPeer), szPeer, nullptr) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get addr str");
    } else {
        return true;
    }
    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Create http soap msg fail, s32Fd is %d.", s32Fd);
    return false;
}

/* What the bytes so far are: a whole request, not yet one, or one refused
 * with the status text it gets. */
BP_HTTP_E Frame(const std::string &str, BP_HTTP_HEAD_S *pstHead, size_t *pulEnd)
{
    return BP_HttpRequestEnd(str.data(), str.size(), kRecvMaxLength, pstHead, pulEnd);
}

const char *RefusalOf(BP_HTTP_E enFrame)
{
    return enFrame == BP_HTTP_TOO_BIG ? "413 Payload Too Large" : "400 Bad Request";
}

/* ---- The receive thread ------------------------------------------------------ */

class Receiver {
public:
    Receiver(int s32Listen, int s32Wake) : m_s32Listen(s32Listen), m_s32Wake(s32Wake) {}
    ~Receiver()
    {
        for (auto &kv : m_mapConns) {
            if (kv.second.bHanded) {
                std::lock_guard lk(g_stSoapSrv.mtxFd);
                g_stSoapSrv.setHanded.erase(kv.first);
            }
            close(kv.first);
        }
        if (m_s32Epoll >= 0)
            close(m_s32Epoll);
    }
    void Run();

private:
    struct Conn {
        bool bHanded = false;
        uint64_t u64DeadlineMs = 0;
        uint64_t u64Order = 0;
        std::string str;
    };
    void Add(int s32Fd, bool bHanded);
    void Accept();
    void TakeIntake();
    void Read(int s32Fd);
    void Drop(int s32Fd, const char *pszStatus);
    void DropOldest();
    void Sweep();

    int m_s32Listen;
    int m_s32Wake;
    int m_s32Epoll = -1;
    std::map<int, Conn> m_mapConns;
    size_t m_ulBytes = 0;
    uint64_t m_u64Order = 0;
};

void Receiver::Drop(int s32Fd, const char *pszStatus)
{
    auto it = m_mapConns.find(s32Fd);
    if (it == m_mapConns.end())
        return;
    m_ulBytes -= it->second.str.size();
    if (it->second.bHanded) {
        std::lock_guard lk(g_stSoapSrv.mtxFd);
        g_stSoapSrv.setHanded.erase(s32Fd);
    }
    m_mapConns.erase(it);
    (void)epoll_ctl(m_s32Epoll, EPOLL_CTL_DEL, s32Fd, nullptr);
    if (pszStatus != nullptr)
        RefuseConn(s32Fd, pszStatus);
    else
        close(s32Fd);
}

void Receiver::DropOldest()
{
    auto itOld = m_mapConns.begin();
    for (auto it = m_mapConns.begin(); it != m_mapConns.end(); ++it)
        if (it->second.u64Order < itOld->second.u64Order)
            itOld = it;
    if (itOld != m_mapConns.end())
        Drop(itOld->first, nullptr);
}

void Receiver::Add(int s32Fd, bool bHanded)
{
    if (m_mapConns.size() >= kMaxPending)
        DropOldest();
    struct epoll_event stEv = {};
    stEv.events = EPOLLIN | EPOLLRDHUP;
    stEv.data.u64 = static_cast<uint64_t>(s32Fd) + kTagConnBase;
    if (epoll_ctl(m_s32Epoll, EPOLL_CTL_ADD, s32Fd, &stEv) != 0) {
        if (bHanded) {
            std::lock_guard lk(g_stSoapSrv.mtxFd);
            g_stSoapSrv.setHanded.erase(s32Fd);
        }
        close(s32Fd);
        return;
    }
    Conn &stConn = m_mapConns[s32Fd];
    stConn.bHanded = bHanded;
    stConn.u64DeadlineMs = SYS_ClockMonoMs() + kArriveMs;
    stConn.u64Order = m_u64Order++;
}

void Receiver::Accept()
{
    for (;;) {
        const int s32Fd = accept4(m_s32Listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s32Fd < 0)
            return;
        Add(s32Fd, false);
    }
}

void Receiver::TakeIntake()
{
    uint64_t u64Count = 0;
    (void)read(m_s32Wake, &u64Count, sizeof(u64Count));
    std::deque<int> dq;
    {
        std::lock_guard lk(g_stSoapSrv.mtxFd);
        dq.swap(g_stSoapSrv.dqIntake);
    }
    for (int s32Fd : dq) {
        if (!HandedUsable(s32Fd)) {
            {
                std::lock_guard lk(g_stSoapSrv.mtxFd);
                g_stSoapSrv.setHanded.erase(s32Fd);
            }
            if (s32Fd >= 0)
                close(s32Fd);
            continue;
        }
        const int s32Flags = fcntl(s32Fd, F_GETFL);
        (void)fcntl(s32Fd, F_SETFL, (s32Flags < 0 ? 0 : s32Flags) | O_NONBLOCK);
        Add(s32Fd, true);
        /* The web server peeked: the request may be here already. */
        Read(s32Fd);
    }
}

void Receiver::Read(int s32Fd)
{
    auto it = m_mapConns.find(s32Fd);
    if (it == m_mapConns.end())
        return;
    Conn &stConn = it->second;
    char acBuf[16384];
    bool bEnd = false;
    for (;;) {
        const ssize_t lLen = recv(s32Fd, acBuf, sizeof(acBuf), MSG_DONTWAIT);
        if (lLen > 0) {
            stConn.str.append(acBuf, static_cast<size_t>(lLen));
            m_ulBytes += static_cast<size_t>(lLen);
            if (stConn.str.size() > kRecvMaxLength + BP_HTTP_HEAD_MAX)
                break;
            continue;
        }
        if (lLen == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            bEnd = true;
        if (lLen < 0 && errno == EINTR)
            continue;
        break;
    }
    ONS_READY_S stReq;
    size_t ulEnd = 0;
    const BP_HTTP_E enFrame = Frame(stConn.str, &stReq.stHead, &ulEnd);
    if (enFrame == BP_HTTP_BAD || enFrame == BP_HTTP_TOO_BIG) {
        Drop(s32Fd, RefusalOf(enFrame));
        return;
    }
    if (enFrame == BP_HTTP_MORE) {
        if (bEnd)
            Drop(s32Fd, nullptr);
        else
            while (m_ulBytes > kPendingBytesMax && !m_mapConns.empty())
                DropOldest();
        return;
    }
    /* Whole: one request per connection, whatever follows it is not read. */
    stReq.s32Fd = s32Fd;
    stReq.bHanded = stConn.bHanded;
    stReq.strReq.assign(stConn.str, 0, ulEnd);
    m_ulBytes -= stConn.str.size();
    m_mapConns.erase(it);
    (void)epoll_ctl(m_s32Epoll, EPOLL_CTL_DEL, s32Fd, nullptr);
    {
        std::lock_guard lk(g_stSoapSrv.mtxFd);
        if (g_stSoapSrv.dqReady.size() < kMaxReady) {
            g_stSoapSrv.dqReady.push_back(std::move(stReq));
            g_stSoapSrv.cvReady.notify_one();
            return;
        }
        g_stSoapSrv.setHanded.erase(s32Fd);
    }
    ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Too many ONVIF requests waiting, one refused");
    RefuseConn(s32Fd, "503 Service Unavailable");
}

void Receiver::Sweep()
{
    const uint64_t u64Now = SYS_ClockMonoMs();
    std::vector<int> vecLate;
    for (const auto &kv : m_mapConns)
        if (kv.second.u64DeadlineMs <= u64Now)
            vecLate.push_back(kv.first);
    for (int s32Fd : vecLate)
        Drop(s32Fd, nullptr);
}

void Receiver::Run()
{
    pthread_setname_np(pthread_self(), "ons:recv");
    m_s32Epoll = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event stEv = {};
    stEv.events = EPOLLIN;
    stEv.data.u64 = kTagListen;
    if (m_s32Epoll < 0 || epoll_ctl(m_s32Epoll, EPOLL_CTL_ADD, m_s32Listen, &stEv) != 0) {
        ONS_LOG(BP_LOG_SEVERE, BP_E_FAILED, "ONVIF receive thread cannot wait, errno %d", errno);
        return;
    }
    stEv.data.u64 = kTagWake;
    (void)epoll_ctl(m_s32Epoll, EPOLL_CTL_ADD, m_s32Wake, &stEv);
    TakeIntake();
    std::vector<struct epoll_event> vecEv(64);
    while (!g_stSoapSrv.bStop) {
        const int s32Num = epoll_wait(m_s32Epoll, vecEv.data(), static_cast<int>(vecEv.size()), kServerPollMs);
        for (int i = 0; i < s32Num; i++) {
            const uint64_t u64Tag = vecEv[static_cast<size_t>(i)].data.u64;
            if (u64Tag == kTagListen)
                Accept();
            else if (u64Tag == kTagWake)
                TakeIntake();
            else
                Read(static_cast<int>(u64Tag - kTagConnBase));
        }
        Sweep();
    }
}

/* Gathers one request on the calling thread, waiting at most the arrival
 * time: false (logged) when none came whole. */
bool ReadWhole(int s32Fd, ONS_READY_S *pstReq)
{
    const uint64_t u64Deadline = SYS_ClockMonoMs() + kArriveMs;
    std::string str;
    char acBuf[16384];
    for (;;) {
        size_t ulEnd = 0;
        const BP_HTTP_E enFrame = Frame(str, &pstReq->stHead, &ulEnd);
        if (enFrame == BP_HTTP_DONE) {
            pstReq->strReq.assign(str, 0, ulEnd);
            return true;
        }
        if (enFrame != BP_HTTP_MORE) {
            RefuseConn(s32Fd, RefusalOf(enFrame));
            return false;
        }
        if (SYS_ClockMonoMs() >= u64Deadline)
            break;
        struct pollfd stPfd = {.fd = s32Fd, .events = POLLIN, .revents = 0};
        if (poll(&stPfd, 1, kServerPollMs) <= 0)
            continue;
        const ssize_t lLen = recv(s32Fd, acBuf, sizeof(acBuf), MSG_DONTWAIT);
        if (lLen == 0 || (lLen < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (lLen > 0)
            str.append(acBuf, static_cast<size_t>(lLen));
    }
    close(s32Fd);
    return false;
}

/* Closes what was queued; with bExit it marks the server thread gone at
 * once too: no hand-over is queued after the last one is dropped. */
void DropQueuedFds(bool bExit)
{
    std::deque<int> dqIntake;
    std::deque<ONS_READY_S> dqReady;
    {
        std::lock_guard lk(g_stSoapSrv.mtxFd);
        if (bExit) {
            g_stSoapSrv.s32WakeFd = -1;
            g_stSoapSrv.bExited = true;
        }
        dqIntake.swap(g_stSoapSrv.dqIntake);
        dqReady.swap(g_stSoapSrv.dqReady);
        for (int s32Fd : dqIntake)
            g_stSoapSrv.setHanded.erase(s32Fd);
        for (const auto &st : dqReady)
            g_stSoapSrv.setHanded.erase(st.s32Fd);
    }
    for (int s32Fd : dqIntake)
        if (s32Fd >= 0)
            close(s32Fd);
    for (const auto &st : dqReady)
        close(st.s32Fd);
}

int OpenListener(uint16_t u16Port)
{
    const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int s32One = 1;
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (s32Fd < 0 || setsockopt(s32Fd, SOL_SOCKET, SO_REUSEADDR, &s32One, sizeof(s32One)) != 0 ||
        bind(s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) != 0 ||
        listen(s32Fd, kBacklog) != 0) {
        const int s32Err = errno; /* the caller tells a held port from other failures */
        if (s32Fd >= 0)
            close(s32Fd);
        errno = s32Err;
        return -1;
    }
    return s32Fd;
}

void *ServerProc(void *)
{
    pthread_setname_np(pthread_self(), "ons:serve");
    int s32Listen = OpenListener(ONS_PUB_GetOnvifPort());
    /* A port another socket still holds is said once and tried again until
     * it is free or the server stops; meanwhile handed-over sockets are
     * closed. */
    bool bReported = false;
    while (s32Listen < 0 && errno == EADDRINUSE && !g_stSoapSrv.bStop) {
        if (!bReported)
            PORT_ReportOpenFailure(PORT_SVC_ONVIF, ONS_PUB_GetOnvifPort(), EADDRINUSE);
        bReported = true;
        DropQueuedFds(false);
        usleep(100 * 1000);
        s32Listen = OpenListener(ONS_PUB_GetOnvifPort());
    }
    const int s32Wake = s32Listen >= 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (s32Listen < 0 || s32Wake < 0) {
        const int s32Errno = errno;
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to bind soap socket");
        if (!bReported)
            PORT_ReportOpenFailure(PORT_SVC_ONVIF, ONS_PUB_GetOnvifPort(), s32Errno);
        if (s32Listen >= 0)
            close(s32Listen);
        /* Marked on every end: a port change never waits for a gone thread. */
        DropQueuedFds(true);
        return nullptr;
    }
    {
        std::lock_guard lk(g_stSoapSrv.mtxFd);
        g_stSoapSrv.s32WakeFd = s32Wake;
    }
    std::thread thrRecv([s32Listen, s32Wake] { Receiver(s32Listen, s32Wake).Run(); });
    for (;;) {
        ONS_DrainSysEvents();
        if (g_stSoapSrv.bStop)
            break;
        ONS_READY_S stReq;
        {
            std::unique_lock lk(g_stSoapSrv.mtxFd);
            g_stSoapSrv.cvReady.wait_for(lk, std::chrono::milliseconds(200),
                                     [] { return !g_stSoapSrv.dqReady.empty() || g_stSoapSrv.bStop; });
            if (g_stSoapSrv.dqReady.empty())
                continue;
            stReq = std::move(g_stSoapSrv.dqReady.front());
            g_stSoapSrv.dqReady.pop_front();
        }
        (void)ServeReady(std::move(stReq));
    }
    thrRecv.join();
    close(s32Listen);
    ONS_LOG(BP_LOG_DETAIL, 0, "Close soap fd, %d.", s32Listen);
    DropQueuedFds(true);
    close(s32Wake);
    return nullptr;
}
} // namespace

void ONS_InitSoapCtx(struct soap *pstSoap)
{
    /* UTF-8 strings in and out; no keep-alive: one request per connection. */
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
    std::lock_guard lk(g_stSoapSrv.mtxFd);
    return std::vector<int>(g_stSoapSrv.setHanded.begin(), g_stSoapSrv.setHanded.end());
}

void ONS_SetAfterRsp(void (*pfnAction)(void *), void *pArg)
{
    g_stSoapSrv.pfnAfterRsp = pfnAction;
    g_stSoapSrv.pAfterRspArg = pArg;
}

void ONS_SocketLineProc(int s32Fd, void *)
{
    std::lock_guard lk(g_stSoapSrv.mtxFd);
    if (g_stSoapSrv.bExited || g_stSoapSrv.bStop) {
        /* No server thread to take it (bind failure, port change). */
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Create http soap msg fail, s32Fd is %d.", s32Fd);
        if (s32Fd >= 0)
            close(s32Fd);
        return;
    }
    /* A server thread still opening its port has no wake-up yet: its
     * receive thread takes what is queued when it starts. */
    g_stSoapSrv.dqIntake.push_back(s32Fd);
    g_stSoapSrv.setHanded.insert(s32Fd);
    const uint64_t u64One = 1;
    if (g_stSoapSrv.s32WakeFd >= 0)
        (void)write(g_stSoapSrv.s32WakeFd, &u64One, sizeof(u64One));
}

int ONS_ServeCtx(struct soap *pstSoap)
{
    return ServeConn(pstSoap);
}

int ONS_ServeFd(int s32Fd)
{
    if (!HandedUsable(s32Fd)) {
        if (s32Fd >= 0)
            close(s32Fd);
        return -1;
    }
    ONS_READY_S stReq;
    stReq.s32Fd = s32Fd;
    if (!ReadWhole(s32Fd, &stReq))
        return -1;
    return ServeReady(std::move(stReq));
}

uint32_t ONS_StartServer()
{
    g_stSoapSrv.bStop = false;
    g_stSoapSrv.bExited = false;
    const uint32_t u32Ret = BP_thr_create(ServerProc, nullptr);
    if (u32Ret != 0)
        g_stSoapSrv.bExited = true;
    return u32Ret;
}

void ONS_StopServer()
{
    g_stSoapSrv.bStop = true;
    g_stSoapSrv.cvReady.notify_all();
    while (!g_stSoapSrv.bExited)
        usleep(10 * 1000);
    g_stSoapSrv.bStop = false;
}

void ONS_ServerResetForTest()
{
    ONS_StopServer();
    DropQueuedFds(true);
    g_stSoapSrv.pfnAfterRsp = nullptr;
    g_stSoapSrv.pAfterRspArg = nullptr;
}
