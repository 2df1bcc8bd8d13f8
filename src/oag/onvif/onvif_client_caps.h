/*
 * gSOAP declarations of the device service's capability answer
 * (GetCapabilities): every section in the published schema's order, read
 * from cameras by the client and answered whole by the recorder's server.
 *
 * Flags are text ("true", "false"): the client reads none of them, and a
 * camera's other spelling ("TRUE", "yes") must not fail the whole answer
 * it needs the service addresses of. Counts and versions stay integers.
 */

/* The analytics service: rules and modules. */
struct tt__AnalyticsCapabilities {
    char *XAddr 1;
    char *RuleSupport 1;
    char *AnalyticsModuleSupport 1;
};

/* The device service: network, system, I/O and security. */
struct tt__NetworkCapabilities {
    char *IPFilter 0;
    char *ZeroConfiguration 0;
    char *IPVersion6 0;
    char *DynDNS 0;
};
struct tt__SystemCapabilitiesExtension {
    char *HttpFirmwareUpgrade 0;
    char *HttpSystemBackup 0;
    char *HttpSystemLogging 0;
    char *HttpSupportInformation 0;
};
struct tt__SystemCapabilities {
    char *DiscoveryResolve 1;
    char *DiscoveryBye 1;
    char *RemoteDiscovery 1;
    char *SystemBackup 1;
    char *SystemLogging 1;
    char *FirmwareUpgrade 1;
    $int __sizeSupportedVersions 1;
    struct tt__OnvifVersion *SupportedVersions;
    struct tt__SystemCapabilitiesExtension *Extension 0;
};
struct tt__IOCapabilities { int *InputConnectors 0; int *RelayOutputs 0; };
/* "_x002e" is a dot in the name. */
struct tt__SecurityCapabilitiesExtension2 {
    char *Dot1X 1;
    $int __sizeSupportedEAPMethod;
    int *SupportedEAPMethod;
    char *RemoteUserHandling 1;
};
struct tt__SecurityCapabilitiesExtension {
    char *TLS1_x002e0 1;
    struct tt__SecurityCapabilitiesExtension2 *Extension 0;
};
struct tt__SecurityCapabilities {
    char *TLS1_x002e1 1;
    char *TLS1_x002e2 1;
    char *OnboardKeyGeneration 1;
    char *AccessPolicyConfig 1;
    char *X_x002e509Token 1;
    char *SAMLToken 1;
    char *KerberosToken 1;
    char *RELToken 1;
    struct tt__SecurityCapabilitiesExtension *Extension 0;
};
struct tt__DeviceCapabilities {
    char *XAddr 1;
    struct tt__NetworkCapabilities *Network 0;
    struct tt__SystemCapabilities *System 0;
    struct tt__IOCapabilities *IO 0;
    struct tt__SecurityCapabilities *Security 0;
};

/* The event service: which subscriptions it takes. */
struct tt__EventCapabilities {
    char *XAddr 1;
    char *WSSubscriptionPolicySupport 1;
    char *WSPullPointSupport 1;
    char *WSPausableSubscriptionManagerInterfaceSupport 1;
};

/* Imaging, PTZ and replay: the address alone. */
struct tt__XAddrCapabilities { char *XAddr 1; };

/* The device I/O section: its address and the counts of its kinds (the
 * audio outputs tell whether the camera can take talk audio). */
struct tt__DeviceIOCapabilities {
    char *XAddr 1;
    int *VideoSources 0;
    int *VideoOutputs 0;
    int *AudioSources 0;
    int *AudioOutputs 0;
    int *RelayOutputs 0;
};
struct tt__RecordingCapabilities {
    char *XAddr 1;
    char *ReceiverSource 1;
    char *MediaProfileSource 1;
    char *DynamicRecordings 1;
    char *DynamicTracks 1;
    int MaxStringLength 1;
};
struct tt__SearchCapabilities { char *XAddr 1; enum xsd__boolean MetadataSearch 1; };
struct tt__AnalyticsDeviceCapabilities { char *XAddr 1; char *RuleSupport 0; };
/* The private extension's entry: the schema's foreign-namespace slot, which
 * comes before the standard elements of the extension. */
struct tplt__Capabilities {
    char *XAddr 1;
    int *Enable 0;    /* 1: the extension's own capabilities apply */
    int *Support 0;   /* 1: the camera speaks the extension */
};
/* The receiver section: onvif_server_media.h. */
struct tt__ReceiverCapabilities;
struct tt__CapabilitiesExtension {
    struct tplt__Capabilities *tplt__Capabilities 0;
    struct tt__DeviceIOCapabilities *DeviceIO 0;
    struct tt__RecordingCapabilities *Recording 0;
    struct tt__SearchCapabilities *Search 0;
    struct tt__XAddrCapabilities *Replay 0;
    struct tt__ReceiverCapabilities *Receiver 0;
    struct tt__AnalyticsDeviceCapabilities *AnalyticsDevice 0;
};

/* The media section (its streaming and profile parts: onvif_server_media.h). */
struct tt__MediaCapabilities;
struct tt__Capabilities {
    struct tt__AnalyticsCapabilities *Analytics 0;
    struct tt__DeviceCapabilities *Device 0;
    struct tt__EventCapabilities *Events 0;
    struct tt__XAddrCapabilities *Imaging 0;
    struct tt__MediaCapabilities *Media 0;
    struct tt__XAddrCapabilities *PTZ 0;
    struct tt__CapabilitiesExtension *Extension 0;
};
