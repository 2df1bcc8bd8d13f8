/*
 * Time, serial port, log and stream-mode codecs. The serial decoders trust
 * nothing but the order or the set of IE types a client may send; the
 * others look IEs up by type with a logged miss.
 */
#include "src/vmp_msg/vmp_msg_time.h"

#include "src/vmp_msg/vmp_msg_def.h"

// Maps time, serial port, log and stream-mode messages to their IEs, with request rows and answer
// rows per command. The time answer and the time setting list the same seven IE types in the same
// order, so a change to one usually needs the other; the setting puts the user log first. Under
// the stop rule row order matters, since a failed add keeps later rows from being added. The time
// change notice reuses the system time IE for the new time and needs a separate type for the old
// one. In the paged log answer, entries, texts and extras form group 1, while the total stands
// outside it.
VMP_MSG_DEF(VMP_CreateTimeQueryMsg, VMP_TIME_QUERY_MSG_S, "time_query", VMP_CMD(VMP_MSG_TIME_QUERY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_STOP,
                    VMP_IE(stZone, VMP_IE_TIME_ZONE),
                    VMP_IE(stFlags, VMP_IE_TIME_FLAGS),
                    VMP_IE(stNtp, VMP_IE_NTP_SERVER),
                    VMP_IE(stTime, VMP_IE_SYS_TIME),
                    VMP_IE(stDst, VMP_IE_DST),
                    VMP_IE(stDateFormat, VMP_IE_DATE_FORMAT),
                    VMP_IE(stDomain, VMP_IE_NTP_DOMAIN).Text("Failed to find time domain IE.")))

VMP_MSG_DEF(VMP_CreateTimeCfgMsg, VMP_TIME_CFG_MSG_S, "time_cfg", VMP_CMD(VMP_MSG_TIME_CFG),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_STOP,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stZone, VMP_IE_TIME_ZONE),
                    VMP_IE(stFlags, VMP_IE_TIME_FLAGS),
                    VMP_IE(stNtp, VMP_IE_NTP_SERVER),
                    VMP_IE(stTime, VMP_IE_SYS_TIME),
                    VMP_IE(stDst, VMP_IE_DST),
                    VMP_IE(stDateFormat, VMP_IE_DATE_FORMAT),
                    VMP_IE(stDomain, VMP_IE_NTP_DOMAIN).LogAdd().AddText("Failed to add time domain IE.")),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTimeChangeInnerMsg, VMP_TIME_CHANGE_INNER_MSG_S, "time_change_inner",
            VMP_CMD(VMP_MSG_TIME_CHANGE_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stTimeBefore, VMP_IE_TIME_BEFORE),
                    VMP_IE(stTimeAfter, VMP_IE_SYS_TIME)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQuerySerialListMsg, VMP_QUERY_SERIAL_LIST_MSG_S, "query_serial_list",
            VMP_CMD(VMP_MSG_QUERY_SERIAL_LIST),
            VMP_REQ(VMP_DEC_WALK.EndOk(), VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stPorts, VMP_IE_SERIAL_PORT).Need()))

VMP_MSG_DEF(VMP_CreateQuerySerialMsg, VMP_QUERY_SERIAL_MSG_S, "query_serial", VMP_CMD(VMP_MSG_QUERY_SERIAL),
            VMP_REQ(VMP_DEC_WALK.EndOk(), VMP_ENC_STOP,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_QUIET.Closed(), VMP_ENC_STOP,
                    VMP_IE(stParam, VMP_IE_SERIAL_PARAM).DecOpt(),
                    VMP_IE(stMode, VMP_IE_SERIAL_MODE).DecOpt()))

VMP_MSG_DEF(VMP_CreateSetSerialMsg, VMP_SET_SERIAL_MSG_S, "set_serial", VMP_CMD(VMP_MSG_SET_SERIAL),
            VMP_REQ(VMP_DEC_QUIET.Closed(), VMP_ENC_STOP,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).DecOpt(),
                    VMP_IE(stParam, VMP_IE_SERIAL_PARAM).DecOpt(),
                    VMP_IE(stMode, VMP_IE_SERIAL_MODE).DecOpt()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateLogQueryMsg, VMP_LOG_QUERY_MSG_S, "log_query", VMP_CMD(VMP_MSG_LOG_QUERY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stType, VMP_IE_LOG_TYPE),
                    VMP_IE(stRange, VMP_IE_TIME_RANGE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stEntries, VMP_IE_LOG_ENTRY)))

VMP_MSG_DEF(VMP_CreateLogQueryByPageMsg, VMP_LOG_QUERY_BY_PAGE_MSG_S, "log_query_by_page",
            VMP_CMD(VMP_MSG_LOG_QUERY_BY_PAGE),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_STOP,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stType, VMP_IE_LOG_TYPE),
                    VMP_IE(stRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stPage, VMP_IE_LOG_PAGE),
                    VMP_IE(stPageExtra, VMP_IE_LOG_PAGE_EXTRA)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stEntries, VMP_IE_LOG_ENTRY).Group(1).GroupEqualOrZero().Uncompared(),
                    VMP_IE(stTexts, VMP_IE_LOG_TEXT).Group(1),
                    VMP_IE(stExtras, VMP_IE_LOG_EXTRA).Group(1),
                    VMP_IE(stTotal, VMP_IE_LOG_TOTAL)))

VMP_MSG_DEF(VMP_CreateMainstreamChangeInnerMsg, VMP_MAINSTREAM_CHANGE_INNER_MSG_S, "mainstream_change_inner",
            VMP_CMD(VMP_MSG_MAINSTREAM_CHANGE_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stMode, VMP_IE_STREAM_MODE)),
            VMP_NO_IE)
