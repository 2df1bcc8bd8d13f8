/*
 * PTZ preset, cruise and track codecs. The positional decoders accept a
 * message that ends before any of their IEs and refuse a misplaced one; the
 * look-up codecs log their misses and failed adds.
 */
#include "src/vmp_msg/vmp_msg_chl_preset.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

/* Walk from the first IE: a wrong type is 102, an early end is success. */
constexpr VMP_DEC_RULE_S kDecWalk = VMP_DEC_WALK.EndOk();
constexpr VMP_ENC_RULE_S kEncLogPreset = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR);

} // namespace

VMP_MSG_DEF(VMP_CreateSetPresetMsg, VMP_SET_PRESET_MSG_S, "set_preset", VMP_CMD(VMP_MSG_SET_PRESET),
            VMP_REQ(kDecWalk, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stPresetIndex, VMP_IE_PRESET_INDEX)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryPresetMsg, VMP_QUERY_PRESET_MSG_S, "query_preset", VMP_CMD(VMP_MSG_QUERY_PRESET),
            VMP_REQ(kDecWalk, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(kDecWalk, VMP_ENC_PASS,
                    VMP_IE(stRspPresetMap, VMP_IE_PRESET_MAP)))

VMP_MSG_DEF(VMP_CreateQueryTrackMsg, VMP_QUERY_TRACK_MSG_S, "query_track", VMP_CMD(VMP_MSG_QUERY_TRACK),
            VMP_REQ(VMP_DEC_LOG, kEncLogPreset,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncLogPreset,
                    VMP_IE(stRspTrackStatus, VMP_IE_TRACK_STATUS)))

VMP_MSG_DEF(VMP_CreateStartRecordTrackMsg, VMP_START_RECORD_TRACK_MSG_S, "start_record_track",
            VMP_CMD(VMP_MSG_START_RECORD_TRACK),
            VMP_REQ(VMP_DEC_LOG, kEncLogPreset,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTrackIndex, VMP_IE_TRACK_INDEX)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateStopRecordTrackMsg, VMP_STOP_RECORD_TRACK_MSG_S, "stop_record_track",
            VMP_CMD(VMP_MSG_STOP_RECORD_TRACK),
            VMP_REQ(VMP_DEC_LOG, kEncLogPreset,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTrackIndex, VMP_IE_TRACK_INDEX)),
            VMP_NO_IE)

/* The states follow the cruises' count; they are never compared with it. */
VMP_MSG_DEF(VMP_CreateQueryCruiseMsg, VMP_QUERY_CRUISE_MSG_S, "query_cruise", VMP_CMD(VMP_MSG_QUERY_CRUISE),
            VMP_REQ(kDecWalk, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stRspCruise, VMP_IE_CRUISE).Group(1),
                    VMP_IE(stRspCruiseState, VMP_IE_CRUISE_STATE).Group(1).Loose()))

VMP_MSG_DEF(VMP_CreateSetCruiseMsg, VMP_SET_CRUISE_MSG_S, "set_cruise", VMP_CMD(VMP_MSG_SET_CRUISE),
            VMP_REQ(kDecWalk, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCruise, VMP_IE_CRUISE)),
            VMP_NO_IE)
