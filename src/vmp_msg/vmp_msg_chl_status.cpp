/*
 * Camera status and capability codecs. A failed add is logged at level 4
 * and the platform's code returned; a missing required IE is logged, except
 * by the decoders of 506 and 10115 (and the 506 request encoder), which
 * return the code silently. Every capability IE is optional to the decoder.
 */
#include "src/vmp_msg/vmp_msg_chl_status.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Defines the encoders and decoders of ten camera messages as tables rather than hand-written
// functions. Each table ties a create function and one message struct to a command number and to
// the IEs of its request and response, so encoding and decoding work from the same list. Seven of
// the messages are plain reports or commands whose response list is empty; the other three are
// queries. In 10115 and the answer of 506 the word u32CapMask steers the work: the sender sets it
// before encoding to choose the groups, and the receiver reads it after decoding to learn which
// groups arrived.
constexpr VMP_ENC_RULE_S kEncStatus = VMP_ENC_PASS.Log(BP_LOG_ERROR);

} // namespace

// The member names in a table must exist in the message struct, and the create function must match
// its VMP_MSG_DECL and its entry in VMP_MSGS_CHL_STATUS. Here the request carries the 8-byte
// resource code that tells which camera is meant, then the 4-byte state, which makes 12 bytes of
// IE content. Neither IE has an option, so both are required and a decoder that misses one logs
// it. VMP_NO_IE fills the response place because the answer carries no IE.
VMP_MSG_DEF(VMP_CreatePutIpcStatusInnerMsg, VMP_PUT_IPC_STATUS_INNER_MSG_S, "put_ipc_status_inner",
            VMP_CMD(VMP_MSG_PUT_IPC_STATUS_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncStatus,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stStatus, VMP_IE_CHL_STATUS)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePutIpcSerialNumInnerMsg, VMP_PUT_IPC_SERIAL_NUM_INNER_MSG_S, "put_ipc_serial_num_inner",
            VMP_CMD(VMP_MSG_PUT_IPC_SERIAL_NUM_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncStatus,
                    VMP_IE(stSerialNum, VMP_IE_IPC_SERIAL_NUM)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePutIpcSoftwareInnerMsg, VMP_PUT_IPC_SOFTWARE_INNER_MSG_S, "put_ipc_software_inner",
            VMP_CMD(VMP_MSG_PUT_IPC_SOFTWARE_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncStatus,
                    VMP_IE(stSoftware, VMP_IE_IPC_SOFTWARE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePutIpcIpaddrModifyInnerMsg, VMP_PUT_IPC_IPADDR_MODIFY_INNER_MSG_S,
            "put_ipc_ipaddr_modify_inner", VMP_CMD(VMP_MSG_PUT_IPC_IPADDR_MODIFY_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncStatus,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stAddr, VMP_IE_NET_ADDR)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePutIpcSendrarpInfoInnerMsg, VMP_PUT_IPC_SENDRARP_INFO_INNER_MSG_S,
            "put_ipc_sendrarp_info_inner", VMP_CMD(VMP_MSG_PUT_IPC_SENDRARP_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncStatus,
                    VMP_IE(stRarp, VMP_IE_IPC_RARP_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateUploadIpccapInnerMsg, VMP_UPLOAD_IPCCAP_INNER_MSG_S, "upload_ipccap_inner",
            VMP_CMD(VMP_MSG_UPLOAD_IPCCAP_INNER),
            VMP_REQ(VMP_DEC_QUIET, kEncStatus,
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER),
                    VMP_MASK_WORD(u32CapMask),
                    VMP_IE(stStreamCap, VMP_IE_STREAM_CAP).Bit(VMP_CAP_STREAM).DecOpt(),
                    VMP_IE(stImageFormat, VMP_IE_IMAGE_FORMAT).Bit(VMP_CAP_STREAM),
                    VMP_IE(stStreamArrayCap, VMP_IE_STREAM_ARRAY_CAP).Bit(VMP_CAP_STREAM).Group(1),
                    VMP_IE(stStreamArrayExtCap, VMP_IE_STREAM_ARRAY_EXT_CAP).Bit(VMP_CAP_STREAM).Group(1),
                    VMP_IE(stOsdCap, VMP_IE_OSD_CAP).Bit(VMP_CAP_OSD).DecOpt(),
                    VMP_IE(stCoverCap, VMP_IE_COVER_CAP).Bit(VMP_CAP_COVER).DecOpt(),
                    VMP_IE(stAlarmCap, VMP_IE_ALARM_CAP).Bit(VMP_CAP_ALARM).DecOpt(),
                    VMP_IE(stAlarm4OnvifCap, VMP_IE_ALARM4ONVIF_CAP).Bit(VMP_CAP_ONVIF_ALARM).DecOpt(),
                    VMP_IE(stSwitchCap, VMP_IE_SWITCH_CAP).Bit(VMP_CAP_SWITCH).DecOpt(),
                    VMP_IE(stAudioCap, VMP_IE_AUDIO_CAP).Bit(VMP_CAP_AUDIO),
                    VMP_IE(stVrestoreCap, VMP_IE_VRESTORE_CAP).Bit(VMP_CAP_VRESTORE).DecOpt(),
                    VMP_IE(stPtzCap, VMP_IE_PTZ_CAP).Bit(VMP_CAP_PTZ).DecOpt(),
                    VMP_IE(stImageCap, VMP_IE_IMAGE_CAP).Bit(VMP_CAP_IMAGE).DecOpt(),
                    VMP_IE(stAlarmExternCap, VMP_IE_ALARM_EXTERN_CAP).Bit(VMP_CAP_EXT_ALARM).DecOpt(),
                    VMP_IE(stSmartAlarmCap, VMP_IE_SMART_ALARM_CAP).Bit(VMP_CAP_SMART_ALARM).DecOpt(),
                    VMP_IE(stFisheyeSetupCap, VMP_IE_FISHEYE_SETUP_MODE_CAP).Bit(VMP_CAP_FISHEYE),
                    VMP_IE(stFisheyeStreamCap, VMP_IE_FISHEYE_STREAM_MODE_CAP).Bit(VMP_CAP_FISHEYE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryChlCapMsg, VMP_QRY_CHL_CAP_MSG_S, "qry_chl_cap", VMP_CMD(VMP_MSG_QRY_CHL_CAP),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stCapMask, VMP_IE_CAP_MASK)),
            VMP_RSP(VMP_DEC_QUIET, kEncStatus,
                    VMP_MASK_WORD(u32CapMask),
                    VMP_IE(stStreamCap, VMP_IE_STREAM_CAP).Bit(VMP_CAP_STREAM).DecOpt(),
                    VMP_IE(stStreamArrayCap, VMP_IE_STREAM_ARRAY_CAP).Bit(VMP_CAP_STREAM).Group(1),
                    VMP_IE(stStreamArrayExtCap, VMP_IE_STREAM_ARRAY_EXT_CAP).Bit(VMP_CAP_STREAM).Group(1),
                    VMP_IE(stImageFormat, VMP_IE_IMAGE_FORMAT).Bit(VMP_CAP_STREAM),
                    VMP_IE(stOsdCap, VMP_IE_OSD_CAP).Bit(VMP_CAP_OSD).DecOpt(),
                    VMP_IE(stCoverCap, VMP_IE_COVER_CAP).Bit(VMP_CAP_COVER).DecOpt(),
                    VMP_IE(stAlarmCap, VMP_IE_ALARM_CAP).Bit(VMP_CAP_ALARM).DecOpt(),
                    VMP_IE(stSwitchCap, VMP_IE_SWITCH_CAP).Bit(VMP_CAP_SWITCH).DecOpt(),
                    VMP_IE(stAudioCap, VMP_IE_AUDIO_CAP).Bit(VMP_CAP_AUDIO),
                    VMP_IE(stVrestoreCap, VMP_IE_VRESTORE_CAP).Bit(VMP_CAP_VRESTORE).DecOpt(),
                    VMP_IE(stPtzCap, VMP_IE_PTZ_CAP).Bit(VMP_CAP_PTZ).DecOpt(),
                    VMP_IE(stAlarm4OnvifCap, VMP_IE_ALARM4ONVIF_CAP).Bit(VMP_CAP_ONVIF_ALARM).DecOpt(),
                    VMP_IE(stImageCap, VMP_IE_IMAGE_CAP).Bit(VMP_CAP_IMAGE).DecOpt(),
                    VMP_IE(stProtocol, VMP_IE_PROTOCOL).DecOpt(),
                    VMP_IE(stAlarmExternCap, VMP_IE_ALARM_EXTERN_CAP).Bit(VMP_CAP_EXT_ALARM).DecOpt(),
                    VMP_IE(stSmartAlarmCap, VMP_IE_SMART_ALARM_CAP).Bit(VMP_CAP_SMART_ALARM).DecOpt(),
                    VMP_IE(stFisheyeStreamCap, VMP_IE_FISHEYE_STREAM_MODE_CAP).Bit(VMP_CAP_FISHEYE),
                    VMP_IE(stFisheyeSetupCap, VMP_IE_FISHEYE_SETUP_MODE_CAP).Bit(VMP_CAP_FISHEYE)))

VMP_MSG_DEF(VMP_CreateQryIpcAccesslistMsg, VMP_QRY_IPC_ACCESSLIST_MSG_S, "qry_ipc_accesslist",
            VMP_CMD(VMP_MSG_QRY_IPC_ACCESSLIST),
            VMP_REQ(VMP_DEC_LOG, kEncStatus,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stAddr, VMP_IE_NET_ADDR)),
            VMP_RSP(VMP_DEC_LOG, kEncStatus,
                    VMP_IE(stAccess, VMP_IE_IPC_ACCESS).LogAbsent(BP_LOG_ERROR)))

VMP_MSG_DEF(VMP_CreateQueryChannelBasicInfoInnerMsg, VMP_QUERY_CHANNEL_BASIC_INFO_INNER_MSG_S,
            "query_channel_basic_info_inner", VMP_CMD(VMP_MSG_QUERY_CHANNEL_BASIC_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncStatus,
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncStatus,
                    VMP_IE(stBasicInfo, VMP_IE_CHL_BASIC_INFO)))

VMP_MSG_DEF(VMP_CreateRebootIpcInnerMsg, VMP_REBOOT_IPC_INNER_MSG_S, "reboot_ipc_inner",
            VMP_CMD(VMP_MSG_REBOOT_IPC_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncStatus,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_NO_IE)
