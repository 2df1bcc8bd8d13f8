/*
 * gSOAP declarations the recorder's own ONVIF device service answers and the
 * camera-side client never sends: device-service operations on the host
 * name, the service ports, DNS, NTP, the default gateway and the scopes, the
 * device service's capabilities, and the device IO service's source lists.
 * Imported by onvif_client.h, so client and server come from one soapcpp2
 * run and share every type.
 */

enum tt__NetworkProtocolType { tt__NetworkProtocolType__HTTP, tt__NetworkProtocolType__HTTPS,
    tt__NetworkProtocolType__RTSP };

struct tt__HostnameInformation { enum xsd__boolean FromDHCP 1; char *Name 0; };
struct tt__NetworkProtocol {
    enum tt__NetworkProtocolType Name 1;
    enum xsd__boolean Enabled 1;
    $int __sizePort; int *Port 1;
};

enum tt__NetworkHostType { tt__NetworkHostType__IPv4, tt__NetworkHostType__IPv6, tt__NetworkHostType__DNS };

struct tt__NetworkHost {
    enum tt__NetworkHostType Type 1;
    char *IPv4Address 0;
    char *IPv6Address 0;
    char *DNSname 0;
};
struct tt__NTPInformation {
    enum xsd__boolean FromDHCP 1;
    $int __sizeNTPFromDHCP; struct tt__NetworkHost *NTPFromDHCP 0;
    $int __sizeNTPManual; struct tt__NetworkHost *NTPManual 0;
};
struct tt__DNSInformation {
    enum xsd__boolean FromDHCP 1;
    $int __sizeSearchDomain; char **SearchDomain 0;
    $int __sizeDNSFromDHCP; struct tt__IPAddress *DNSFromDHCP 0;
    $int __sizeDNSManual; struct tt__IPAddress *DNSManual 0;
};

struct _tds__GetHostname { };
struct _tds__GetHostnameResponse { struct tt__HostnameInformation *HostnameInformation 1; };
struct _tds__SetHostname { char *Name 1; };
struct _tds__SetHostnameResponse { };
struct _tds__GetNetworkProtocols { };
struct _tds__GetNetworkProtocolsResponse { $int __sizeNetworkProtocols; struct tt__NetworkProtocol *NetworkProtocols; };
struct _tds__GetNTP { };
struct _tds__GetNTPResponse { struct tt__NTPInformation *NTPInformation 1; };
struct _tds__SetNTP {
    enum xsd__boolean FromDHCP 1;
    $int __sizeNTPManual; struct tt__NetworkHost *NTPManual 0;
};
struct _tds__SetNTPResponse { };
struct _tds__GetDNS { };
struct _tds__GetDNSResponse { struct tt__DNSInformation *DNSInformation 1; };
struct _tds__SetDNS {
    enum xsd__boolean FromDHCP 1;
    $int __sizeSearchDomain; char **SearchDomain 0;
    $int __sizeDNSManual; struct tt__IPAddress *DNSManual 0;
};
struct _tds__SetDNSResponse { };
struct _tds__SetNetworkDefaultGateway {
    $int __sizeIPv4Address; char **IPv4Address 0;
    $int __sizeIPv6Address; char **IPv6Address 0;
};
struct _tds__SetNetworkDefaultGatewayResponse { };
struct _tds__SetScopes { $int __sizeScopes; char **Scopes 1; };
struct _tds__SetScopesResponse { };

//gsoap tds service method-action: GetHostname http://www.onvif.org/ver10/device/wsdl/GetHostname
int __tds__GetHostname(struct _tds__GetHostname *tds__GetHostname,
                       struct _tds__GetHostnameResponse *tds__GetHostnameResponse);
//gsoap tds service method-action: SetHostname http://www.onvif.org/ver10/device/wsdl/SetHostname
int __tds__SetHostname(struct _tds__SetHostname *tds__SetHostname,
                       struct _tds__SetHostnameResponse *tds__SetHostnameResponse);
//gsoap tds service method-action: GetNetworkProtocols http://www.onvif.org/ver10/device/wsdl/GetNetworkProtocols
int __tds__GetNetworkProtocols(struct _tds__GetNetworkProtocols *tds__GetNetworkProtocols,
                               struct _tds__GetNetworkProtocolsResponse *tds__GetNetworkProtocolsResponse);
//gsoap tds service method-action: GetNTP http://www.onvif.org/ver10/device/wsdl/GetNTP
int __tds__GetNTP(struct _tds__GetNTP *tds__GetNTP,
    struct _tds__GetNTPResponse *tds__GetNTPResponse);
//gsoap tds service method-action: SetNTP http://www.onvif.org/ver10/device/wsdl/SetNTP
int __tds__SetNTP(struct _tds__SetNTP *tds__SetNTP,
    struct _tds__SetNTPResponse *tds__SetNTPResponse);
//gsoap tds service method-action: GetDNS http://www.onvif.org/ver10/device/wsdl/GetDNS
int __tds__GetDNS(struct _tds__GetDNS *tds__GetDNS,
    struct _tds__GetDNSResponse *tds__GetDNSResponse);
//gsoap tds service method-action: SetDNS http://www.onvif.org/ver10/device/wsdl/SetDNS
int __tds__SetDNS(struct _tds__SetDNS *tds__SetDNS,
    struct _tds__SetDNSResponse *tds__SetDNSResponse);
//gsoap tds service method-action: SetNetworkDefaultGateway http://www.onvif.org/ver10/device/wsdl/SetNetworkDefaultGateway
int __tds__SetNetworkDefaultGateway(struct _tds__SetNetworkDefaultGateway *tds__SetNetworkDefaultGateway,
    struct _tds__SetNetworkDefaultGatewayResponse *tds__SetNetworkDefaultGatewayResponse);
//gsoap tds service method-action: SetScopes http://www.onvif.org/ver10/device/wsdl/SetScopes
int __tds__SetScopes(struct _tds__SetScopes *tds__SetScopes,
    struct _tds__SetScopesResponse *tds__SetScopesResponse);

/* The device service's capabilities ("_x002e" is a dot in the name). */
struct tds__NetworkCapabilities {
    @enum xsd__boolean *IPFilter 0;
    @enum xsd__boolean *ZeroConfiguration 0;
    @enum xsd__boolean *IPVersion6 0;
    @enum xsd__boolean *DynDNS 0;
    @enum xsd__boolean *Dot11Configuration 0;
    @int *Dot1XConfigurations 0;
    @enum xsd__boolean *HostnameFromDHCP 0;
    @int *NTP 0;
    @enum xsd__boolean *DHCPv6 0;
};
struct tds__SecurityCapabilities {
    @enum xsd__boolean *TLS1_x002e0 0;
    @enum xsd__boolean *TLS1_x002e1 0;
    @enum xsd__boolean *TLS1_x002e2 0;
    @enum xsd__boolean *OnboardKeyGeneration 0;
    @enum xsd__boolean *AccessPolicyConfig 0;
    @enum xsd__boolean *DefaultAccessPolicy 0;
    @enum xsd__boolean *Dot1X 0;
    @enum xsd__boolean *RemoteUserHandling 0;
    @enum xsd__boolean *X_x002e509Token 0;
    @enum xsd__boolean *SAMLToken 0;
    @enum xsd__boolean *KerberosToken 0;
    @enum xsd__boolean *UsernameToken 0;
    @enum xsd__boolean *HttpDigest 0;
    @enum xsd__boolean *RELToken 0;
    @char *SupportedEAPMethods 0; /* a list of integers */
    @int *MaxUsers 0;
};
struct tds__SystemCapabilities {
    @enum xsd__boolean *DiscoveryResolve 0;
    @enum xsd__boolean *DiscoveryBye 0;
    @enum xsd__boolean *RemoteDiscovery 0;
    @enum xsd__boolean *SystemBackup 0;
    @enum xsd__boolean *SystemLogging 0;
    @enum xsd__boolean *FirmwareUpgrade 0;
    @enum xsd__boolean *HttpFirmwareUpgrade 0;
    @enum xsd__boolean *HttpSystemBackup 0;
    @enum xsd__boolean *HttpSystemLogging 0;
    @enum xsd__boolean *HttpSupportInformation 0;
};
struct tds__DeviceServiceCapabilities {
    struct tds__NetworkCapabilities *Network 1;
    struct tds__SecurityCapabilities *Security 1;
    struct tds__SystemCapabilities *System 1;
};
struct _tds__GetServiceCapabilities { };
struct _tds__GetServiceCapabilitiesResponse { struct tds__DeviceServiceCapabilities *Capabilities 1; };

//gsoap tds service method-action: GetServiceCapabilities http://www.onvif.org/ver10/device/wsdl/GetServiceCapabilities
int __tds__GetServiceCapabilities(struct _tds__GetServiceCapabilities *tds__GetServiceCapabilities,
    struct _tds__GetServiceCapabilitiesResponse *tds__GetServiceCapabilitiesResponse);

/* The device IO service names its sources by token. */
struct _tmd__GetVideoSources { };
struct _tmd__GetVideoSourcesResponse { $int __sizeToken; char **Token 0; };
struct _tmd__GetAudioSources { };
struct _tmd__GetAudioSourcesResponse { $int __sizeToken; char **Token 0; };

//gsoap tmd service method-action: GetVideoSources http://www.onvif.org/ver10/deviceIO/wsdl/GetVideoSources
int __tmd__GetVideoSources(struct _tmd__GetVideoSources *tmd__GetVideoSources,
    struct _tmd__GetVideoSourcesResponse *tmd__GetVideoSourcesResponse);
//gsoap tmd service method-action: GetAudioSources http://www.onvif.org/ver10/deviceIO/wsdl/GetAudioSources
int __tmd__GetAudioSources(struct _tmd__GetAudioSources *tmd__GetAudioSources,
    struct _tmd__GetAudioSourcesResponse *tmd__GetAudioSourcesResponse);
