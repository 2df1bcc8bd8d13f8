/*
 * Device-wide setting codecs. Every failed add and every missing IE is
 * logged at level 4 with the codec's own wording; the failing call's code is
 * returned. The custom protocol list needs at least one entry to decode.
 */
#include "src/vmp_msg/vmp_msg_chl_general.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Defines the codecs of seven device-wide setting messages, each tying a message struct to a name,
// a command number, a request IE list and a response IE list. In a list the decode rule comes
// first and the encode rule second. Both directions share one struct, so a member may belong to
// one side only: in 669, stProtocolNo is listed for the request and stProtocol for the response.
// The set messages list no response IE.
constexpr VMP_ENC_RULE_S kEncAddIe = VMP_ENC_PASS.Log(BP_LOG_ERROR).Text("Failed to add IE:%d");
// The answer of 670 reuses this rule and replaces its text, so that the number is formatted with
// %d instead of %u.
constexpr VMP_ENC_RULE_S kEncAddIeBody = VMP_ENC_PASS.Log(BP_LOG_ERROR).Text("Failed to add IE body[%u]");
// Serves the requests of 651 and 652; the answer of 651 takes the body wording instead.
constexpr VMP_ENC_RULE_S kEncAddIeBracket = VMP_ENC_PASS.Log(BP_LOG_ERROR).Text("Failed to add IE[%d]");
constexpr VMP_DEC_RULE_S kDecFindIe = VMP_DEC_LOG.Text("Failed to find IE:%d");
constexpr VMP_DEC_RULE_S kDecGetIeUpper = VMP_DEC_LOG.Text("Failed to Get IE body[%d]");
// Used by the request of 652 alone; 651 decodes with plain VMP_DEC_LOG in both directions.
constexpr VMP_DEC_RULE_S kDecFindIeBracket = VMP_DEC_LOG.Text("Failed to find IE[%d]");

} // namespace

// The record is 344 bytes, of which only the leading 4-byte protocol number has a field of its
// own; the other 340 travel as raw data.
VMP_MSG_DEF(VMP_CreateSetCprotocolMsg, VMP_SET_CPROTOCOL_MSG_S, "set_cprotocol", VMP_CMD(VMP_MSG_SET_CPROTOCOL),
            VMP_REQ(kDecFindIe, kEncAddIe,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stProtocol, VMP_IE_CUSTOM_PROTOCOL)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryCprotocolMsg, VMP_QRY_CPROTOCOL_MSG_S, "qry_cprotocol", VMP_CMD(VMP_MSG_QRY_CPROTOCOL),
            VMP_REQ(kDecFindIe, kEncAddIe,
                    VMP_IE(stProtocolNo, VMP_IE_CUSTOM_PROTOCOL_NO)),
            VMP_RSP(kDecFindIe, kEncAddIe,
                    VMP_IE(stProtocol, VMP_IE_CUSTOM_PROTOCOL)))

VMP_MSG_DEF(VMP_CreateQryCprotocolListMsg, VMP_QRY_CPROTOCOL_LIST_MSG_S, "qry_cprotocol_list",
            VMP_CMD(VMP_MSG_QRY_CPROTOCOL_LIST),
            VMP_NO_IE,
            VMP_RSP(kDecFindIe, kEncAddIeBody.Text("Failed to add IE body[%d]"),
                    VMP_IE(stList, VMP_IE_CUSTOM_PROTOCOL_ITEM).Need()))

VMP_MSG_DEF(VMP_CreateSetSyncIpcTimeFlagMsg, VMP_SET_SYNC_IPC_TIME_FLAG_MSG_S, "set_sync_ipc_time_flag",
            VMP_CMD(VMP_MSG_SET_SYNC_IPC_TIME_FLAG),
            VMP_REQ(kDecGetIeUpper, kEncAddIeBody,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stSync, VMP_IE_SYNC_IPC_TIME)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQrySyncIpcTimeFlagMsg, VMP_QRY_SYNC_IPC_TIME_FLAG_MSG_S, "qry_sync_ipc_time_flag",
            VMP_CMD(VMP_MSG_QRY_SYNC_IPC_TIME_FLAG),
            VMP_REQ(kDecGetIeUpper, kEncAddIeBody,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(kDecGetIeUpper, kEncAddIeBody,
                    VMP_IE(stSync, VMP_IE_SYNC_IPC_TIME)))

VMP_MSG_DEF(VMP_CreateQryUponvifAuthenMsg, VMP_QRY_UPONVIF_AUTHEN_MSG_S, "qry_uponvif_authen",
            VMP_CMD(VMP_MSG_QRY_UPONVIF_AUTHEN),
            VMP_REQ(VMP_DEC_LOG, kEncAddIeBracket,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, kEncAddIeBody,
                    VMP_IE(stAuthen, VMP_IE_UPONVIF_AUTHEN)))

VMP_MSG_DEF(VMP_CreateSetUponvifAuthenMsg, VMP_SET_UPONVIF_AUTHEN_MSG_S, "set_uponvif_authen",
            VMP_CMD(VMP_MSG_SET_UPONVIF_AUTHEN),
            VMP_REQ(kDecFindIeBracket, kEncAddIeBracket,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stAuthen, VMP_IE_UPONVIF_AUTHEN)),
            VMP_NO_IE)
