/*
 * Session and notification codecs. Bind, unbind and the two notification
 * layouts answer 100 when an IE cannot be added; bind and unbind decode
 * silently (the look-up's own code), the port change logs its missing IE.
 */
#include "src/vmp_msg/vmp_msg_session.h"

#include "src/vmp_msg/vmp_msg_def.h"

VMP_MSG_DEF(VMP_CreateBindNofityMsg, VMP_BIND_NOTIFY_MSG_S, "bind_notify", VMP_CMD(VMP_MSG_BIND_NOTIFY),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateUnbindNofityMsg, VMP_UNBIND_NOTIFY_MSG_S, "unbind_notify", VMP_CMD(VMP_MSG_UNBIND_NOTIFY),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateChangePortMsg, VMP_CHANGE_PORT_MSG_S, "change_port", VMP_CMD(VMP_MSG_CHANGE_PORT),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stPort, VMP_IE_PORT)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateNotifyAlarmMsg, VMP_NOTIFY_ALARM_MSG_S, "notify_alarm", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_100,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stAlarm, VMP_IE_ALARM_TYPE_TIME)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateNotifyDevStatusMsg, VMP_NOTIFY_DEV_STATUS_MSG_S, "notify_dev_status", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_100,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stStatus, VMP_IE_DEV_STATUS)),
            VMP_NO_IE)
