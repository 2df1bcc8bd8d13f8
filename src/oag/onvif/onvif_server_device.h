/*
 * gSOAP declarations the recorder's own ONVIF device service answers and the
 * camera-side client never sends: device-service operations on the host
 * name and the service ports. Imported by onvif_client.h, so client and
 * server come from one soapcpp2 run and share every type.
 */

enum tt__NetworkProtocolType { tt__NetworkProtocolType__HTTP, tt__NetworkProtocolType__HTTPS,
    tt__NetworkProtocolType__RTSP };

struct tt__HostnameInformation { enum xsd__boolean FromDHCP 1; char *Name 0; };
struct tt__NetworkProtocol {
    enum tt__NetworkProtocolType Name 1;
    enum xsd__boolean Enabled 1;
    $int __sizePort; int *Port 1;
};

struct _tds__GetHostname { };
struct _tds__GetHostnameResponse { struct tt__HostnameInformation *HostnameInformation 1; };
struct _tds__SetHostname { char *Name 1; };
struct _tds__SetHostnameResponse { };
struct _tds__GetNetworkProtocols { };
struct _tds__GetNetworkProtocolsResponse { $int __sizeNetworkProtocols; struct tt__NetworkProtocol *NetworkProtocols; };

//gsoap tds service method-action: GetHostname http://www.onvif.org/ver10/device/wsdl/GetHostname
int __tds__GetHostname(struct _tds__GetHostname *tds__GetHostname,
                       struct _tds__GetHostnameResponse *tds__GetHostnameResponse);
//gsoap tds service method-action: SetHostname http://www.onvif.org/ver10/device/wsdl/SetHostname
int __tds__SetHostname(struct _tds__SetHostname *tds__SetHostname,
                       struct _tds__SetHostnameResponse *tds__SetHostnameResponse);
//gsoap tds service method-action: GetNetworkProtocols http://www.onvif.org/ver10/device/wsdl/GetNetworkProtocols
int __tds__GetNetworkProtocols(struct _tds__GetNetworkProtocols *tds__GetNetworkProtocols,
                               struct _tds__GetNetworkProtocolsResponse *tds__GetNetworkProtocolsResponse);
