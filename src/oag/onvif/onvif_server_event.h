/*
 * gSOAP declarations of the event service (tev) that only the recorder's
 * own ONVIF server answers: pull-point subscriptions with their pulls and
 * synchronisation point, and the service's capabilities. Imported by
 * onvif_client.h, so client and server come from one soapcpp2 run and
 * share every type (the push subscription, its renewal and end, and the
 * Notify message are declared with the client's event operations).
 *
 * Departures from the published schema, as for the client's part:
 *  - termination times of requests travel as text (an xs:duration or an
 *    xs:dateTime); the pull answer's times are xs:dateTime (time_t);
 *  - endpoint references carry only their Address.
 */

struct tev__Capabilities {
    @enum xsd__boolean *WSSubscriptionPolicySupport 0;
    @enum xsd__boolean *WSPullPointSupport 0;
    @enum xsd__boolean *WSPausableSubscriptionManagerInterfaceSupport 0;
    @int *MaxNotificationProducers 0;
    @int *MaxPullPoints 0;
    @enum xsd__boolean *PersistentNotificationStorage 0;
};

struct _tev__GetServiceCapabilities { };
struct _tev__GetServiceCapabilitiesResponse { struct tev__Capabilities *Capabilities 1; };

struct _tev__CreatePullPointSubscription {
    struct wsnt__FilterType *Filter 0;
    char *InitialTerminationTime 0;
};
struct _tev__CreatePullPointSubscriptionResponse {
    struct wsa5__EndpointReferenceType SubscriptionReference 1;
    time_t wsnt__CurrentTime 1;
    time_t wsnt__TerminationTime 1;
};

/* Timeout is required by the schema; a request without one waits the
 * default time. */
struct _tev__PullMessages {
    char *Timeout 0;
    int MessageLimit 0;
};
struct _tev__PullMessagesResponse {
    time_t CurrentTime 1;
    time_t TerminationTime 1;
    $int __sizeNotificationMessage;
    struct wsnt__NotificationMessageHolderType *wsnt__NotificationMessage;
};

struct _tev__SetSynchronizationPoint { };
struct _tev__SetSynchronizationPointResponse { };

//gsoap tev service method-action: GetServiceCapabilities http://www.onvif.org/ver10/events/wsdl/EventPortType/GetServiceCapabilitiesRequest
int __tev__GetServiceCapabilities(struct _tev__GetServiceCapabilities *tev__GetServiceCapabilities,
    struct _tev__GetServiceCapabilitiesResponse *tev__GetServiceCapabilitiesResponse);
//gsoap tev service method-action: CreatePullPointSubscription http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest
int __tev__CreatePullPointSubscription(struct _tev__CreatePullPointSubscription *tev__CreatePullPointSubscription,
    struct _tev__CreatePullPointSubscriptionResponse *tev__CreatePullPointSubscriptionResponse);
//gsoap tev service method-action: PullMessages http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest
int __tev__PullMessages(struct _tev__PullMessages *tev__PullMessages,
    struct _tev__PullMessagesResponse *tev__PullMessagesResponse);
//gsoap tev service method-action: SetSynchronizationPoint http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointRequest
int __tev__SetSynchronizationPoint(struct _tev__SetSynchronizationPoint *tev__SetSynchronizationPoint,
    struct _tev__SetSynchronizationPointResponse *tev__SetSynchronizationPointResponse);
