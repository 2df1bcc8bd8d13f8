/*
 * GB/T 28181 settings and media codecs. Decoders return the platform's code
 * of a missing IE, except the two media requests (101); encoders return the
 * platform's code of a failed add, except where 100 is declared.
 */
#include "src/vmp_msg/vmp_msg_gb.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

/* A missing GB code list is no error, only worth a note. */
constexpr uint8_t kListAbsentLevel = 3;

// Both directions of get_sip_info share this rule, so a failed add is logged in the same form for
// the request and for the answer. It starts from an empty rule, not from VMP_ENC_100, so the
// encoder still returns the platform's code and the text merely puts that code in the log at error
// level. The placeholders stand for the IE number first and the code second: a failed add of IE
// 767 logs "Failed to add IE[767].Err:" and then the code.
constexpr VMP_ENC_RULE_S kEncSip = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to add IE[%u].Err:%u.");
// The look-up counterpart of kEncSip: a missing IE is logged and the decoder returns the
// platform's code. The text belongs to the whole rule, so it serves each IE listed under it
// without a text of its own, and the number in brackets tells which one was absent. set_sip_info
// does the reverse: its texts sit on the single IEs, name them in words and take just the code.
constexpr VMP_DEC_RULE_S kDecSip = VMP_DEC_LOG.Text("Failed to find IE[%u].Err:%u.");

} // namespace

// The user log and basic settings are mandatory: if one is missing, decoding returns the
// platform's code, while a failed add returns BP_E_FAILED (100) because AddCode overrides
// VMP_ENC_PASS for that IE. The three code lists may be absent. With two camera codes and no alarm
// inputs, the encoder adds two 156-byte IEs 726 and leaves out IE 724; the decoder notes the gap
// at level 3, sets that count to 0 and goes on. A receiver therefore can't tell an empty list from
// a missing one. Entries pair a member with its IE number, so their order may differ from the
// struct's.
VMP_MSG_DEF(VMP_CreateSetGbInfoMsg, VMP_SET_GB_INFO_MSG_S, "set_gb_info", VMP_CMD(VMP_MSG_SET_GB_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)
                        .AddCode(BP_E_FAILED).Text("Find user log info IE failed,errcode:%lu.\n"),
                    VMP_IE(stBasicInfo, VMP_IE_GB_BASIC_INFO)
                        .AddCode(BP_E_FAILED).Text("Find basic IE failed,errcode:%lu.\n"),
                    VMP_IE(stAlarmInCodes, VMP_IE_GB_ALARM_IN_CODE).LogAbsent(kListAbsentLevel),
                    VMP_IE(stIpcCodes, VMP_IE_GB_IPC_CODE).LogAbsent(kListAbsentLevel),
                    VMP_IE(stCameraCodes, VMP_IE_GB_CAMERA_CODE).LogAbsent(kListAbsentLevel)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateGetGbInfoMsg, VMP_GET_GB_INFO_MSG_S, "get_gb_info", VMP_CMD(VMP_MSG_GET_GB_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stAlarmInCodes, VMP_IE_GB_ALARM_IN_CODE).LogAbsent(kListAbsentLevel),
                    VMP_IE(stIpcCodes, VMP_IE_GB_IPC_CODE).LogAbsent(kListAbsentLevel),
                    VMP_IE(stCameraCodes, VMP_IE_GB_CAMERA_CODE).LogAbsent(kListAbsentLevel),
                    VMP_IE(stBasicInfo, VMP_IE_GB_BASIC_INFO)
                        .AddCode(BP_E_FAILED).Text("Find basic IE failed,errcode:%lu.\n"),
                    VMP_IE(stRegStatus, VMP_IE_GB_REG_STATUS).AddCode(BP_E_FAILED)))

VMP_MSG_DEF(VMP_CreateSetSipInfoMsg, VMP_SET_SIP_INFO_MSG_S, "set_sip_info", VMP_CMD(VMP_MSG_SET_SIP_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Text("Find user log info IE failed.Err:%u."),
                    VMP_IE(stSipInfo, VMP_IE_SIP_INFO).Text("Find SIP IE failed.Err:%u.")),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateGetSipInfoMsg, VMP_GET_SIP_INFO_MSG_S, "get_sip_info", VMP_CMD(VMP_MSG_GET_SIP_INFO),
            VMP_REQ(kDecSip, kEncSip,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(kDecSip, kEncSip,
                    VMP_IE(stSipInfo, VMP_IE_SIP_INFO)))

VMP_MSG_DEF(VMP_CreateGbParamNotifyMsg, VMP_GB_PARAM_NOTIFY_MSG_S, "gb_param_notify",
            VMP_CMD(VMP_MSG_GB_PARAM_NOTIFY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_100,
                    VMP_IE(stParam, VMP_IE_GB_PARAM)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateGetGbConfigMsg, VMP_GET_GB_CONFIG_MSG_S, "get_gb_config", VMP_CMD(VMP_MSG_GET_GB_CONFIG),
            VMP_REQ(VMP_DEC_LOG.Text("Failed to find IE[%d]."),
                    VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to add IE[%u]."),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG.Text("Failed to find IE[%u]."),
                    VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to add IE[%u]."),
                    VMP_IE(stConfig, VMP_IE_GB_CHL_CONFIG)))

VMP_MSG_DEF(VMP_CreateSgsSipMsgInnerMsg, VMP_SGS_SIP_MSG_INNER_MSG_S, "sgs_sip_msg_inner",
            VMP_CMD(VMP_MSG_SGS_SIP_MSG_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_100,
                    VMP_IE(stSaiTrans, VMP_IE_SAI_TRANS)),
            VMP_NO_IE)

/* IE 5039 came last to this request: only its add fails with 100 and only
 * its absence is logged. */
VMP_MSG_DEF(VMP_CreateGBMediaSetupMsg, VMP_GB_MEDIA_SETUP_MSG_S, "gb_media_setup",
            VMP_CMD(VMP_MSG_GB_MEDIA_SETUP),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTransProtocol, VMP_IE_TRANS_PROTOCOL),
                    VMP_IE(stStreamIndex, VMP_IE_STREAM_INDEX),
                    VMP_IE(stMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stStreamFormat, VMP_IE_STREAM_FORMAT),
                    VMP_IE(stTcpMode, VMP_IE_TCP_MODE),
                    VMP_IE(stSsrc, VMP_IE_SSRC),
                    VMP_IE(stTcpSetup, VMP_IE_TCP_SETUP)
                        .AddCode(BP_E_FAILED).LogAdd().AddText("Failed to add IE %u.")
                        .LogAbsent(BP_LOG_ERROR).Text("Failed to get IE %d.")),
            VMP_RSP(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stRspMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateGbMediaStartMsg, VMP_GB_MEDIA_START_MSG_S, "gb_media_start",
            VMP_CMD(VMP_MSG_GB_MEDIA_START),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_RSP(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))
