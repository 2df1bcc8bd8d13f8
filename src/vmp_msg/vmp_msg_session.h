/*
 * Session and notification messages: a client's bind and unbind for
 * notifications (handled by the gateway), the move of the client message
 * port ("net" to the gateway, synchronous), and the layouts of the gateway's
 * alarm notification 7 and status notification 5 (built, but used by no
 * factory and no sender: the gateway writes those two by hand with exactly
 * these IEs). None of them has response IEs: the gateway answers with a bare
 * header.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_SESSION_H
#define NVR_VMP_MSG_VMP_MSG_SESSION_H

#include "src/vmp_msg/vmp_msg.h"

/* 3: request IE 2; the route's key is its u32LoginID. */
struct VMP_BIND_NOTIFY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
};
VMP_MSG_DECL(VMP_CreateBindNofityMsg, VMP_BIND_NOTIFY_MSG_S);

/* 4: as bind. */
struct VMP_UNBIND_NOTIFY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
};
VMP_MSG_DECL(VMP_CreateUnbindNofityMsg, VMP_UNBIND_NOTIFY_MSG_S);

/* 10012: request IE 5023, the new port in its second half-word. */
struct VMP_CHANGE_PORT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_PORT_S> stPort;
};
VMP_MSG_DECL(VMP_CreateChangePortMsg, VMP_CHANGE_PORT_MSG_S);

/* Layout of notification 7: IE 5 the alarm source, IE 644 the alarm. */
struct VMP_NOTIFY_ALARM_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_ALARM_TYPE_TIME_S> stAlarm;
};
VMP_MSG_DECL(VMP_CreateNotifyAlarmMsg, VMP_NOTIFY_ALARM_MSG_S);

/* Layout of notification 5: IE 5 the channel, IE 505 the status. */
struct VMP_NOTIFY_DEV_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_DEV_STATUS_S> stStatus;
};
VMP_MSG_DECL(VMP_CreateNotifyDevStatusMsg, VMP_NOTIFY_DEV_STATUS_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_SESSION(X)          \
    X(VMP_CreateBindNofityMsg)       \
    X(VMP_CreateUnbindNofityMsg)     \
    X(VMP_CreateChangePortMsg)       \
    X(VMP_CreateNotifyAlarmMsg)      \
    X(VMP_CreateNotifyDevStatusMsg)

#endif
