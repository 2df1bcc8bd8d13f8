/*
 * Point-of-sale codecs: every decoder logs its missing IE ("Failed to get IE
 * body[%d]") and returns the platform's code; every encoder logs a failed
 * add ("Failed to add IE body[%u]") and returns its code.
 */
#include "src/vmp_msg/vmp_msg_pos.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Describes the point-of-sale messages as IE lists over the fields of their structs, one list for
// the request and one for the answer. A record search is tied together by its handle: the start
// answer returns it in stHandle, and the result, stop, progress and item requests carry it back
// under the same IE type. VMP_CMD_NONE stands where other families give a command id, so the
// creator and the struct tell these messages apart.
constexpr VMP_ENC_RULE_S kEncPos = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR);

} // namespace

// The macro names fields without their struct. That works for both users because
// VMP_MOD_POS_CONFIG_MSG_S inherits stUserLog and stTransCfg from VMP_ADD_POS_CONFIG_MSG_S. An IE
// added here enters both requests, and its field must then exist in the base struct.
#define VMP_POS_CONFIG_IES VMP_IE(stUserLog, VMP_IE_USER_LOG), VMP_IE(stTransCfg, VMP_IE_TRANSACTION_CFG)

// Add and modify both send the whole 340-byte setting and get no IE back, so the answer to an add
// does not carry the stored setting. Delete, further down, sends only IE 5 to name its setting and
// therefore cannot share this list.
VMP_MSG_DEF(VMP_CreateAddPosConfigMsg, VMP_ADD_POS_CONFIG_MSG_S, "add_pos_config", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncPos, VMP_POS_CONFIG_IES), VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateModPosConfigMsg, VMP_MOD_POS_CONFIG_MSG_S, "mod_pos_config", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncPos, VMP_POS_CONFIG_IES), VMP_NO_IE)

#undef VMP_POS_CONFIG_IES

VMP_MSG_DEF(VMP_CreateDelPosConfigMsg, VMP_DEL_POS_CONFIG_MSG_S, "del_pos_config", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncPos,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryPosDisplayConfMsg, VMP_QRY_POS_DISPLAY_CONF_MSG_S, "qry_pos_display_conf", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncPos,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, kEncPos,
                    VMP_IE(stArea, VMP_IE_TAMPER_AREA_INFO),
                    VMP_IE(stDisplay, VMP_IE_POS_DISPLAY)))

VMP_MSG_DEF(VMP_CreateSetPosDisplayConfMsg, VMP_SET_POS_DISPLAY_CONF_MSG_S, "set_pos_display_conf", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncPos,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stArea, VMP_IE_TAMPER_AREA_INFO),
                    VMP_IE(stDisplay, VMP_IE_POS_DISPLAY)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryPosRecordStartMsg, VMP_QRY_POS_RECORD_START_MSG_S, "qry_pos_record_start", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncPos,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stChannels, VMP_IE_RES_CODE),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stFilter, VMP_IE_POS_FILTER),
                    VMP_IE(stItem, VMP_IE_RETRIEVAL_ITEM)),
            VMP_RSP(VMP_DEC_LOG, kEncPos,
                    VMP_IE(stHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateQryPosRecordResultMsg, VMP_QRY_POS_RECORD_RESULT_MSG_S, "qry_pos_record_result",
            VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncPos,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_RSP(VMP_DEC_LOG, kEncPos,
                    VMP_IE(stResultNum, VMP_IE_RETRIEVAL_RESULT_NUM),
                    VMP_IE(stRecords, VMP_IE_POS_RECORD)))

VMP_MSG_DEF(VMP_CreateQryPosRecordStopMsg, VMP_QRY_POS_RECORD_STOP_MSG_S, "qry_pos_record_stop", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncPos,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_NO_IE)

#define VMP_POS_PROGRESS_REQ VMP_REQ(VMP_DEC_LOG, kEncPos, VMP_IE(stUserLog, VMP_IE_USER_LOG), VMP_IE(stHandle, VMP_IE_HANDLE))
#define VMP_POS_PROGRESS_RSP VMP_RSP(VMP_DEC_LOG, kEncPos, VMP_IE(stProgress, VMP_IE_RETRIEVAL_PROGRESS))

VMP_MSG_DEF(VMP_CreateGetPosProgressMsg, VMP_GET_POS_PROGRESS_MSG_S, "get_pos_progress", VMP_CMD_NONE,
            VMP_POS_PROGRESS_REQ, VMP_POS_PROGRESS_RSP)

VMP_MSG_DEF(VMP_CreateGetPosProgressItemMsg, VMP_GET_POS_PROGRESS_ITEM_MSG_S, "get_pos_progress_item",
            VMP_CMD_NONE, VMP_POS_PROGRESS_REQ, VMP_POS_PROGRESS_RSP)

#undef VMP_POS_PROGRESS_REQ
#undef VMP_POS_PROGRESS_RSP

VMP_MSG_DEF(VMP_CreatePosRecordItemMsg, VMP_POS_RECORD_ITEM_MSG_S, "pos_record_item", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncPos,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stItem, VMP_IE_RETRIEVAL_ITEM)),
            VMP_NO_IE)
