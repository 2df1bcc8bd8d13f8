/*
 * PTZ settings, channel-list, switch and fisheye codecs. Every encoder logs
 * a failed add at level 4 and returns the platform's code (708 and 709 stop
 * there); every decoder logs a missing required IE.
 */
#include "src/vmp_msg/vmp_msg_chl_ptz.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Describes the PTZ, channel-list, switch and fisheye messages as tables of IE rules, one pair of
// decode and encode rules for each direction that carries IEs. Reading and setting the PTZ
// settings walk the IEs by position, so there the table order is what a peer must send; the other
// decoders look up each IE by type. Every encode rule derives from the one below, so changing it
// alters the error handling of the whole family, while the second rule only replaces the log text.
// In the fisheye list response the resource codes and fisheye entries share a group, because their
// counts are checked against each other.
constexpr VMP_ENC_RULE_S kEncChlPtz = VMP_ENC_PASS.Log(BP_LOG_ERROR);
/* the PTZ, list and camera-report codecs name the IE type as a long */
constexpr VMP_ENC_RULE_S kEncChlPtzLong = kEncChlPtz.Text("Failed to add IE body[%ld]");
/* By position; the message may end after the channel IE, whose absence
 * (like any IE of another type at a position) is refused with 102. */
constexpr VMP_DEC_RULE_S kDecWalkChlPtz = VMP_DEC_WALK.EndOk().Log(BP_LOG_ERROR);

} // namespace

// The codes on the first IEs override the early-end allowance of the walk. A request of IE 2 then
// 5 decodes, one that ends after 2 is refused with 102, and so is 5 followed by 2, although both
// are there. In the response IE 6 alone succeeds and leaves the PTZ and serial settings absent, so
// a reader must check for them before use. IE 6 followed directly by the serial settings is
// refused, as they stand in the place of the PTZ settings; a sender of serial settings must
// therefore put the PTZ settings before them.
VMP_MSG_DEF(VMP_CreateQueryPtzMsg, VMP_QUERY_PTZ_MSG_S, "query_ptz", VMP_CMD(VMP_MSG_QUERY_PTZ),
            VMP_REQ(kDecWalkChlPtz, kEncChlPtzLong,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Code(BP_E_PARAM),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Code(BP_E_PARAM)),
            VMP_RSP(kDecWalkChlPtz, kEncChlPtzLong,
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER).Code(BP_E_PARAM),
                    VMP_IE(stPtzCfg, VMP_IE_PTZ_CFG),
                    VMP_IE(stSerialCfg, VMP_IE_SERIAL_CFG)))

VMP_MSG_DEF(VMP_CreateSetPtzMsg, VMP_SET_PTZ_MSG_S, "set_ptz", VMP_CMD(VMP_MSG_SET_PTZ),
            VMP_REQ(kDecWalkChlPtz, kEncChlPtzLong,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Code(BP_E_PARAM),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Code(BP_E_PARAM),
                    VMP_IE(stPtzCfg, VMP_IE_PTZ_CFG)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryVideoChlListMsg, VMP_QUERY_VIDEO_CHL_LIST_MSG_S, "query_video_chl_list",
            VMP_CMD(VMP_MSG_QUERY_VIDEO_CHL_LIST),
            VMP_REQ(VMP_DEC_LOG, kEncChlPtzLong,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, kEncChlPtzLong,
                    VMP_IE(stList, VMP_IE_VIDEO_CHL)))

VMP_MSG_DEF(VMP_CreateQueryVideoChlDetailListMsg, VMP_QUERY_VIDEO_CHL_DETAIL_LIST_MSG_S,
            "query_video_chl_detail_list", VMP_CMD(VMP_MSG_QUERY_VIDEO_CHL_DETAIL_LIST),
            VMP_REQ(VMP_DEC_LOG, kEncChlPtzLong,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, kEncChlPtzLong,
                    VMP_IE(stList, VMP_IE_VIDEO_CHL_DETAIL)))

VMP_MSG_DEF(VMP_CreatePutIpcSwitchInfoInnerMsg, VMP_PUT_IPC_SWITCH_INFO_INNER_MSG_S, "put_ipc_switch_info_inner",
            VMP_CMD(VMP_MSG_PUT_IPC_SWITCH_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncChlPtzLong,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stSwitchIn, VMP_IE_SWITCH_IN_INFO),
                    VMP_IE(stSwitchOut, VMP_IE_SWITCH_OUT_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePutOnsPtzOptionInnerMsg, VMP_PUT_ONS_PTZ_OPTION_INNER_MSG_S, "put_ons_ptz_option_inner",
            VMP_CMD(VMP_MSG_PUT_ONS_PTZ_OPTION_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncChlPtzLong,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stPtzInfo, VMP_IE_PTZ_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetFisheyeInfoMsg, VMP_SET_FISHEYE_INFO_MSG_S, "set_fisheye_info",
            VMP_CMD(VMP_MSG_SET_FISHEYE_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncChlPtz,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stFisheye, VMP_IE_FISHEYE_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryFisheyeInfoMsg, VMP_QRY_FISHEYE_INFO_MSG_S, "qry_fisheye_info",
            VMP_CMD(VMP_MSG_QRY_FISHEYE_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncChlPtz,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncChlPtz,
                    VMP_IE(stFisheye, VMP_IE_FISHEYE_INFO)))

VMP_MSG_DEF(VMP_CreateQryFisheyeListMsg, VMP_QRY_FISHEYE_LIST_MSG_S, "qry_fisheye_list",
            VMP_CMD(VMP_MSG_QRY_FISHEYE_LIST),
            VMP_REQ(VMP_DEC_LOG, kEncChlPtz,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, kEncChlPtz,
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Group(1).GroupEqualOrZero(),
                    VMP_IE(stFisheye, VMP_IE_FISHEYE_INFO).Group(1)))

VMP_MSG_DEF(VMP_CreateSetFisheyeInfoInnerMsg, VMP_SET_FISHEYE_INFO_INNER_MSG_S, "set_fisheye_info_inner",
            VMP_CMD(VMP_MSG_SET_FISHEYE_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncChlPtz,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stFisheye, VMP_IE_FISHEYE_INFO)),
            VMP_NO_IE)
