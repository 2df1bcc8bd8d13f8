/*
 * PTZ codecs. The command, the guard messages and the inner preset
 * messages look their IEs up by type and log a miss (their encoders log a
 * failed add); the zoom and the four preset and cruise messages stop
 * encoding at the first add that fails or gives no body, and the last four
 * decode silently with the look-up's code.
 */
#include "src/vmp_msg/vmp_msg_ptz.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

/* The encoder of a direction whose every IE is required and whose failures
 * are logged. */
constexpr VMP_ENC_RULE_S kEncLogPtz = VMP_ENC_PASS.Log(BP_LOG_ERROR);

} // namespace

// Command 407 carries different IEs each way: the first list is the request, the second the
// answer. The answer's IE 907 is optional and is added only when its flag is exactly 1, so an
// answer without a token is a normal result, logged at detail level and not failed. A request to
// save a preset on an IP channel carries IE 2, 5 and 560 and its answer IE 907, while other
// answers hold no IE. The constructor name must match VMP_MSG_DECL and the entry in VMP_MSGS_PTZ,
// because the registry pastes _stDesc onto that name to reach the descriptor.
VMP_MSG_DEF(VMP_CreatePtzCommandMsg, VMP_PTZ_COMMAND_MSG_S, "ptz_command", VMP_CMD(VMP_MSG_PTZ_COMMAND),
            VMP_REQ(VMP_DEC_LOG, kEncLogPtz,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stPtzCmd, VMP_IE_PTZ_CMD)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stPresetToken, VMP_IE_PRESET_TOKEN).LogAbsent(BP_LOG_DETAIL)))

VMP_MSG_DEF(VMP_CreatePtzZoomMsg, VMP_PTZ_ZOOM_MSG_S, "ptz_zoom", VMP_CMD(VMP_MSG_PTZ_ZOOM),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_STOP,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stZoomArea, VMP_IE_PTZ_ZOOM_AREA)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateDelPresetMsg, VMP_DEL_PRESET_MSG_S, "del_preset", VMP_CMD(VMP_MSG_DEL_PRESET),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_STOP,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stPresetId, VMP_IE_PRESET_ID)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateCreatePresetMsg, VMP_CREATE_PRESET_MSG_S, "create_preset", VMP_CMD(VMP_MSG_CREATE_PRESET),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_STOP,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_STOP,
                    VMP_IE(stPresetId, VMP_IE_PRESET_ID)))

VMP_MSG_DEF(VMP_CreateCreateCruiseMsg, VMP_CREATE_CRUISE_MSG_S, "create_cruise", VMP_CMD(VMP_MSG_CREATE_CRUISE),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_STOP,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_STOP,
                    VMP_IE(stCruise, VMP_IE_CRUISE_INFO)))

VMP_MSG_DEF(VMP_CreateDelCruiseMsg, VMP_DEL_CRUISE_MSG_S, "del_cruise", VMP_CMD(VMP_MSG_DEL_CRUISE),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_STOP,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCruiseId, VMP_IE_CRUISE_ID)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePtzGuardSetMsg, VMP_PTZ_GUARD_SET_MSG_S, "ptz_guard_set", VMP_CMD(VMP_MSG_PTZ_GUARD_SET),
            VMP_REQ(VMP_DEC_LOG, kEncLogPtz,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stGuard, VMP_IE_PTZ_GUARD)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePtzGuardQryMsg, VMP_PTZ_GUARD_QRY_MSG_S, "ptz_guard_qry", VMP_CMD(VMP_MSG_PTZ_GUARD_QRY),
            VMP_REQ(VMP_DEC_LOG, kEncLogPtz,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncLogPtz,
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stGuard, VMP_IE_PTZ_GUARD)))

#define VMP_PTZ_GUARD_INNER_IES                 \
    VMP_IE(stResCode, VMP_IE_RES_CODE),         \
    VMP_IE(stEnabled, VMP_IE_ENABLED),          \
    VMP_IE(stGuard, VMP_IE_PTZ_GUARD)

VMP_MSG_DEF(VMP_CreatePtzGuardPutInnerMsg, VMP_PTZ_GUARD_PUT_INNER_MSG_S, "ptz_guard_put_inner",
            VMP_CMD(VMP_MSG_PTZ_GUARD_PUT_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncLogPtz, VMP_PTZ_GUARD_INNER_IES),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePtzGuardSetInnerMsg, VMP_PTZ_GUARD_SET_INNER_MSG_S, "ptz_guard_set_inner",
            VMP_CMD(VMP_MSG_PTZ_GUARD_SET_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncLogPtz, VMP_PTZ_GUARD_INNER_IES),
            VMP_NO_IE)

#undef VMP_PTZ_GUARD_INNER_IES

VMP_MSG_DEF(VMP_CreatePtzPresetPutInnerMsg, VMP_PTZ_PRESET_PUT_INNER_MSG_S, "ptz_preset_put_inner",
            VMP_CMD(VMP_MSG_PTZ_PRESET_PUT_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stPresetToken, VMP_IE_PRESET_TOKEN)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePtzPresetSetInnerMsg, VMP_PTZ_PRESET_SET_INNER_MSG_S, "ptz_preset_set_inner",
            VMP_CMD(VMP_MSG_PTZ_PRESET_SET_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncLogPtz,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stPresetId, VMP_IE_PRESET_ID)),
            VMP_RSP(VMP_DEC_LOG, kEncLogPtz,
                    VMP_IE(stPresetToken, VMP_IE_PRESET_TOKEN)))

VMP_MSG_DEF(VMP_CreatePtzPresetDelInnerMsg, VMP_PTZ_PRESET_DEL_INNER_MSG_S, "ptz_preset_del_inner",
            VMP_CMD(VMP_MSG_PTZ_PRESET_DEL_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncLogPtz,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stPresetId, VMP_IE_PRESET_ID)),
            VMP_NO_IE)
