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

/* Operations of the notification producer, pull point and pausable
 * subscription manager that the server accepts and answers empty. */
struct _wsnt__GetCurrentMessage { _XML __any; };
struct _wsnt__GetCurrentMessageResponse { };
struct _wsnt__GetMessages { _XML __any; };
struct _wsnt__GetMessagesResponse { };
struct _wsnt__CreatePullPoint { _XML __any; };
struct _wsnt__CreatePullPointResponse { };
struct _wsnt__DestroyPullPoint { _XML __any; };
struct _wsnt__DestroyPullPointResponse { };
struct _wsnt__PauseSubscription { _XML __any; };
struct _wsnt__PauseSubscriptionResponse { };
struct _wsnt__ResumeSubscription { _XML __any; };
struct _wsnt__ResumeSubscriptionResponse { };
struct _tev__Seek { _XML __any; };
struct _tev__SeekResponse { };

//gsoap tev service method-action: GetCurrentMessage http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/GetCurrentMessageRequest
int __tev__GetCurrentMessage(struct _wsnt__GetCurrentMessage *wsnt__GetCurrentMessage,
    struct _wsnt__GetCurrentMessageResponse *wsnt__GetCurrentMessageResponse);
//gsoap tev service method-action: GetMessages http://docs.oasis-open.org/wsn/bw-2/PullPoint/GetMessagesRequest
int __tev__GetMessages(struct _wsnt__GetMessages *wsnt__GetMessages, struct _wsnt__GetMessagesResponse *wsnt__GetMessagesResponse);
//gsoap tev service method-action: CreatePullPoint http://docs.oasis-open.org/wsn/bw-2/CreatePullPoint/CreatePullPointRequest
int __tev__CreatePullPoint(struct _wsnt__CreatePullPoint *wsnt__CreatePullPoint,
    struct _wsnt__CreatePullPointResponse *wsnt__CreatePullPointResponse);
//gsoap tev service method-action: DestroyPullPoint http://docs.oasis-open.org/wsn/bw-2/PullPoint/DestroyPullPointRequest
int __tev__DestroyPullPoint(struct _wsnt__DestroyPullPoint *wsnt__DestroyPullPoint,
    struct _wsnt__DestroyPullPointResponse *wsnt__DestroyPullPointResponse);
//gsoap tev service method-action: PauseSubscription http://docs.oasis-open.org/wsn/bw-2/PausableSubscriptionManager/PauseSubscriptionRequest
int __tev__PauseSubscription(struct _wsnt__PauseSubscription *wsnt__PauseSubscription,
    struct _wsnt__PauseSubscriptionResponse *wsnt__PauseSubscriptionResponse);
//gsoap tev service method-action: ResumeSubscription http://docs.oasis-open.org/wsn/bw-2/PausableSubscriptionManager/ResumeSubscriptionRequest
int __tev__ResumeSubscription(struct _wsnt__ResumeSubscription *wsnt__ResumeSubscription,
    struct _wsnt__ResumeSubscriptionResponse *wsnt__ResumeSubscriptionResponse);
//gsoap tev service method-action: Seek http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SeekRequest
int __tev__Seek(struct _tev__Seek *tev__Seek, struct _tev__SeekResponse *tev__SeekResponse);
