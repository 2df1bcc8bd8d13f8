/*
 * Event service (tev, ONVIF events WSDL 1.0) and the WS-BaseNotification
 * operations it offers: the camera's topic set, a push subscription with
 * its renewal and end, and the Notify messages a camera sends to the
 * subscriber's own listener (read with the generated deserializer).
 *
 * Departures from the published schema:
 *  - the endpoint references carry only their Address;
 *  - termination times travel as text (an xs:duration or an xs:dateTime);
 *  - the topic set is kept as raw XML (the event library walks it).
 */

//gsoap tev schema namespace: http://www.onvif.org/ver10/events/wsdl
//gsoap tev schema elementForm: qualified
//gsoap tev schema attributeForm: unqualified
//gsoap tev service name: Event
//gsoap tev service namespace: http://www.onvif.org/ver10/events/wsdl

//gsoap wsa5 schema namespace: http://www.w3.org/2005/08/addressing
//gsoap wsa5 schema elementForm: qualified
//gsoap wsa5 schema attributeForm: unqualified

struct _tev__GetEventProperties { };
struct _tev__GetEventPropertiesResponse {
    $int __sizeTopicNamespaceLocation;
    char **TopicNamespaceLocation;
    enum xsd__boolean wsnt__FixedTopicSet 0;
    _XML wstop__TopicSet 0;
    $int __sizeTopicExpressionDialect;
    char **wsnt__TopicExpressionDialect;
    $int __sizeMessageContentFilterDialect;
    char **MessageContentFilterDialect;
    $int __sizeProducerPropertiesFilterDialect;
    char **ProducerPropertiesFilterDialect;
    $int __sizeMessageContentSchemaLocation;
    char **MessageContentSchemaLocation;
};

/* A subscription's filter: topic expressions and message-content
 * expressions, each its text and dialect. */
struct wsnt__QueryExpressionType { _XML __mixed; @char *Dialect 1; };
struct wsnt__FilterType {
    $int __sizeTopicExpression;
    struct wsnt__TopicExpressionType *TopicExpression;
    $int __sizeMessageContent;
    struct wsnt__QueryExpressionType *MessageContent;
};
struct _wsnt__Subscribe {
    struct wsa5__EndpointReferenceType ConsumerReference 1;
    struct wsnt__FilterType *Filter 0;
    char *InitialTerminationTime 0;
};
struct _wsnt__SubscribeResponse {
    struct wsa5__EndpointReferenceType SubscriptionReference 1;
    char *CurrentTime 0;
    char *TerminationTime 0;
};
struct _wsnt__Renew { char *TerminationTime 1; };
struct _wsnt__RenewResponse { char *TerminationTime 0; char *CurrentTime 0; };
struct _wsnt__Unsubscribe { };
struct _wsnt__UnsubscribeResponse { };
struct _wsnt__Notify {
    $int __sizeNotificationMessage 1;
    struct wsnt__NotificationMessageHolderType *NotificationMessage;
};

//gsoap tev service method-action: GetEventProperties http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesRequest
int __tev__GetEventProperties(struct _tev__GetEventProperties *tev__GetEventProperties, struct _tev__GetEventPropertiesResponse *tev__GetEventPropertiesResponse);
//gsoap tev service method-action: Subscribe http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeRequest
int __tev__Subscribe(struct _wsnt__Subscribe *wsnt__Subscribe, struct _wsnt__SubscribeResponse *wsnt__SubscribeResponse);
//gsoap tev service method-action: Renew http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest
int __tev__Renew(struct _wsnt__Renew *wsnt__Renew, struct _wsnt__RenewResponse *wsnt__RenewResponse);
//gsoap tev service method-action: Unsubscribe http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest
int __tev__Unsubscribe(struct _wsnt__Unsubscribe *wsnt__Unsubscribe, struct _wsnt__UnsubscribeResponse *wsnt__UnsubscribeResponse);
//gsoap tev service method-action: Notify http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify
int __tev__Notify(struct _wsnt__Notify *wsnt__Notify, void);
