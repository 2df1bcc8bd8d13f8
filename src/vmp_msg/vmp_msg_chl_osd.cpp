/*
 * OSD, text overlay and channel name codecs. The channel-name and camera
 * OSD codecs log their misses and failed adds; the text-overlay codecs and
 * the OSD push return the platform's code without a log.
 */
#include "src/vmp_msg/vmp_msg_chl_osd.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

constexpr VMP_ENC_RULE_S kEncLog = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR);

} // namespace

VMP_MSG_DEF(VMP_CreateQueryChannelNameMsg, VMP_QUERY_CHANNEL_NAME_MSG_S, "query_channel_name",
            VMP_CMD(VMP_MSG_QUERY_CHANNEL_NAME),
            VMP_REQ(VMP_DEC_LOG, kEncLog,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_QUIET, kEncLog,
                    VMP_IE(stRspChlHeader, VMP_IE_CHL_HEADER)))

VMP_MSG_DEF(VMP_CreateSetChannelNameMsg, VMP_SET_CHANNEL_NAME_MSG_S, "set_channel_name",
            VMP_CMD(VMP_MSG_SET_CHANNEL_NAME),
            VMP_REQ(VMP_DEC_LOG, kEncLog,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER).Need()),
            VMP_NO_IE)

/* The answer always carries six overlays; a reader takes those it finds. */
VMP_MSG_DEF(VMP_CreateTextOverlayQryMsg, VMP_TEXT_OVERLAY_QRY_MSG_S, "text_overlay_qry",
            VMP_CMD(VMP_MSG_TEXT_OVERLAY_QRY),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stRspChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stRspTextOverlay, VMP_IE_TEXT_OVERLAY).DecOpt()))

VMP_MSG_DEF(VMP_CreateTextOverlayCfgMsg, VMP_TEXT_OVERLAY_CFG_MSG_S, "text_overlay_cfg",
            VMP_CMD(VMP_MSG_TEXT_OVERLAY_CFG),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTextOverlay, VMP_IE_TEXT_OVERLAY),
                    VMP_IE(stCopyToChl, VMP_IE_COPY_TO_CHL)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePutIpcOsdInnerMsg, VMP_PUT_IPC_OSD_INNER_MSG_S, "put_ipc_osd_inner",
            VMP_CMD(VMP_MSG_PUT_IPC_OSD_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncLog,
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stTimeOsd, VMP_IE_TIME_DATE_OSD),
                    VMP_IE(stNameOsd, VMP_IE_NAME_OSD),
                    VMP_IE(stOsdAttr, VMP_IE_OSD_ATTR),
                    VMP_IE(stTextOverlay, VMP_IE_TEXT_OVERLAY)),
            VMP_NO_IE)

/* The name OSD goes before the time OSD on the wire. The four per-channel
 * runs must each hold one entry per channel: unequal counts are 102, so no
 * handler ever pairs a channel with another's OSD. */
VMP_MSG_DEF(VMP_CreateSetOsdInnerMsg, VMP_SET_OSD_INNER_MSG_S, "set_osd_inner", VMP_CMD(VMP_MSG_SET_OSD_INNER),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER).Need().Group(1).GroupEqualOr102(),
                    VMP_IE(stNameOsd, VMP_IE_NAME_OSD).Need().Group(1),
                    VMP_IE(stTimeOsd, VMP_IE_TIME_DATE_OSD).Need().Group(1),
                    VMP_IE(stOsdAttr, VMP_IE_OSD_ATTR).Need().Group(1),
                    VMP_IE(stTextOverlay, VMP_IE_TEXT_OVERLAY)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stRspChlSetResult, VMP_IE_CHL_SET_RESULT).Need()))
