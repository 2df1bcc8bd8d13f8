/*
 * The stand-in's event service (tev) and its WS-BaseNotification
 * operations, read strictly: a Subscribe must name its consumer address,
 * a Renew its termination time.
 */

//gsoap tev schema namespace: http://www.onvif.org/ver10/events/wsdl
//gsoap tev schema elementForm: qualified
//gsoap tev schema attributeForm: unqualified
//gsoap tev service name: Event
//gsoap tev service namespace: http://www.onvif.org/ver10/events/wsdl
//gsoap wsnt schema namespace: http://docs.oasis-open.org/wsn/b-2
//gsoap wsnt schema elementForm: qualified
//gsoap wsnt schema attributeForm: unqualified
//gsoap wsa5 schema namespace: http://www.w3.org/2005/08/addressing
//gsoap wsa5 schema elementForm: qualified
//gsoap wsa5 schema attributeForm: unqualified

struct wsa5__EndpointReferenceType { char *Address 1; };
struct _tev__GetEventProperties { };
struct _tev__GetEventPropertiesResponse { };
struct _wsnt__Subscribe {
    struct wsa5__EndpointReferenceType ConsumerReference 1;
    char *InitialTerminationTime 0;
};
struct _wsnt__SubscribeResponse { };
struct _wsnt__Renew { char *TerminationTime 1; };
struct _wsnt__RenewResponse { };
struct _wsnt__Unsubscribe { };
struct _wsnt__UnsubscribeResponse { };

//gsoap tev service method-action: GetEventProperties http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesRequest
int __tev__GetEventProperties(struct _tev__GetEventProperties *tev__GetEventProperties, struct _tev__GetEventPropertiesResponse *tev__GetEventPropertiesResponse);
//gsoap tev service method-action: Subscribe http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeRequest
int __tev__Subscribe(struct _wsnt__Subscribe *wsnt__Subscribe, struct _wsnt__SubscribeResponse *wsnt__SubscribeResponse);
//gsoap tev service method-action: Renew http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest
int __tev__Renew(struct _wsnt__Renew *wsnt__Renew, struct _wsnt__RenewResponse *wsnt__RenewResponse);
//gsoap tev service method-action: Unsubscribe http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest
int __tev__Unsubscribe(struct _wsnt__Unsubscribe *wsnt__Unsubscribe, struct _wsnt__UnsubscribeResponse *wsnt__UnsubscribeResponse);
