/*
 * Camera add, modify and delete codecs. Required IEs are looked up by type
 * and a miss is logged at level 4; optional IEs log their absence only where
 * the registry wants to see it (the display placement at level 4, the
 * resource ID and its attribute at level 1, the modify request's MAC at
 * level 2). Every failed add is logged. The factory reset is read by
 * position and answers 101 for anything out of place.
 */
#include "src/vmp_msg/vmp_msg_ipc_add.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Describes as tables the messages that add, change and delete camera channels, and a few that set
// one property of a channel or reset a camera. A client's add names the camera and the channels
// wanted, and its answer lists the channels created; the inner add then carries those new channels
// together with one copy of the camera's address, account and attributes. Modify and delete each
// serve two commands with one layout, which is why their user log is optional: the registry's own
// copy goes out without it. The factory reset stands apart, with strict rules of its own for both
// directions.
constexpr VMP_ENC_RULE_S kEncLogIpcAdd = VMP_ENC_PASS.Log(BP_LOG_ERROR);
// Wording for an optional IE that is absent, used for the resource ID and its attribute in the
// add, quick add and modify requests. FlagNonZero() makes these IEs optional, so the line is a
// trace and the decode goes on; the reader has to check the field's flag before using its body.
// The text is attached per IE because other optional ones behave differently: the display
// placement and the modify request's MAC log their absence without this text, and stChlSpecified
// has no LogAbsent() at all.
constexpr VMP_LOG_TEXT_S kAbsentText("Failed to get IE body[%d].");

} // namespace

// stChlMap may be empty, which asks for camera channel 1 alone. With stChlSpecified set to 1,
// entries (1, 5) and (3, 6) ask for camera channels 1 and 3 on local channels 5 and 6; otherwise
// free local channels are taken. An entry with camera channel 0 is skipped, so the answer can hold
// fewer resource codes than the request had entries, and the two must not be matched by index.
// Need() on stAddedRes makes an answer without any added channel fail to decode, whereas the quick
// add's answer decodes it as count 0.
VMP_MSG_DEF(VMP_CreateIpcAddMsg, VMP_IPC_ADD_MSG_S, "ipc_add", VMP_CMD(VMP_MSG_IPC_ADD),
            VMP_REQ(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stIpcAttr, VMP_IE_IPC_ATTR),
                    /* optional: its absence is no fault */
                    VMP_IE(stDisplaySeq, VMP_IE_DISPLAY_SEQ).FlagNonZero().LogAbsent(BP_LOG_DETAIL),
                    VMP_IE(stChlSpecified, VMP_IE_CHL_SPECIFIED).FlagNonZero(),
                    VMP_IE(stChlMap, VMP_IE_IPC_CHL_MAP),
                    VMP_IE(stResIdAttr, VMP_IE_RES_ID_ATTR).FlagNonZero().LogAbsent(BP_LOG_DETAIL).Text(kAbsentText),
                    VMP_IE(stResId, VMP_IE_RES_ID).FlagNonZero().LogAbsent(BP_LOG_DETAIL).Text(kAbsentText)),
            VMP_RSP(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stAddedRes, VMP_IE_RES_CODE).Need()))

VMP_MSG_DEF(VMP_CreateIpcAddQuickMsg, VMP_IPC_ADD_QUICK_MSG_S, "ipc_add_quick", VMP_CMD(VMP_MSG_IPC_ADD_QUICK),
            VMP_REQ(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stIpcAttr, VMP_IE_IPC_ATTR),
                    VMP_IE(stMacInfo, VMP_IE_IPC_MAC_INFO),
                    VMP_IE(stProbeFlag, VMP_IE_PROBE_FLAG),
                    VMP_IE(stChlNo, VMP_IE_IPC_CHL_NO),
                    VMP_IE(stNicNum, VMP_IE_NIC_NUM),
                    VMP_IE(stProbeText, VMP_IE_PROBE_TEXT),
                    VMP_IE(stProbeExtra, VMP_IE_PROBE_EXTRA),
                    VMP_IE(stNicInfo, VMP_IE_NIC_INFO),
                    VMP_IE(stResIdAttr, VMP_IE_RES_ID_ATTR).FlagNonZero().LogAbsent(BP_LOG_DETAIL).Text(kAbsentText),
                    VMP_IE(stResId, VMP_IE_RES_ID).FlagNonZero().LogAbsent(BP_LOG_DETAIL).Text(kAbsentText)),
            VMP_RSP(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stAddedRes, VMP_IE_RES_CODE)))

VMP_MSG_DEF(VMP_CreateIpcAddInnerMsg, VMP_IPC_ADD_INNER_MSG_S, "ipc_add_inner", VMP_CMD(VMP_MSG_IPC_ADD_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stAddChl, VMP_IE_ADD_CHL).Need().RefuseEmpty().AddText("Failed to add IE body[%d], Num is 0."),
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stIpcAttr, VMP_IE_IPC_ATTR)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMultichlIpcAddInnerMsg, VMP_MULTICHL_IPC_ADD_INNER_MSG_S, "multichl_ipc_add_inner",
            VMP_CMD(VMP_MSG_MULTICHL_IPC_ADD_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stIpcAttr, VMP_IE_IPC_ATTR),
                    VMP_IE(stMacInfo, VMP_IE_IPC_MAC_INFO),
                    VMP_IE(stChlNo, VMP_IE_IPC_CHL_NO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMultichlIpcDelInnerMsg, VMP_MULTICHL_IPC_DEL_INNER_MSG_S, "multichl_ipc_del_inner",
            VMP_CMD(VMP_MSG_MULTICHL_IPC_DEL_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR),
                    VMP_IE(stMacInfo, VMP_IE_IPC_MAC_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateIpcModMsg, VMP_IPC_MOD_MSG_S, "ipc_mod", VMP_CMD(VMP_MSG_IPC_MOD, VMP_MSG_IPC_MOD_FOR_OAG),
            VMP_REQ(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).FlagNonZero(),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stIpcAttr, VMP_IE_IPC_ATTR),
                    VMP_IE(stResIdAttr, VMP_IE_RES_ID_ATTR).FlagNonZero().LogAbsent(BP_LOG_DETAIL).Text(kAbsentText),
                    VMP_IE(stResId, VMP_IE_RES_ID).FlagNonZero().LogAbsent(BP_LOG_DETAIL).Text(kAbsentText),
                    VMP_IE(stMacInfo, VMP_IE_IPC_MAC_INFO).FlagNonZero().LogAbsent(BP_LOG_NOTICE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateIpcModInnerMsg, VMP_IPC_MOD_INNER_MSG_S, "ipc_mod_inner", VMP_CMD(VMP_MSG_IPC_MOD_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stIpcAttr, VMP_IE_IPC_ATTR),
                    VMP_IE(stMacInfo, VMP_IE_IPC_MAC_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateIpcDelMsg, VMP_IPC_DEL_MSG_S, "ipc_del", VMP_CMD(VMP_MSG_IPC_DEL, VMP_MSG_IPC_DEL_FOR_OAG),
            VMP_REQ(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).FlagNonZero(),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateIpcBatchDelMsg, VMP_IPC_BATCH_DEL_MSG_S, "ipc_batch_del", VMP_CMD(VMP_MSG_IPC_BATCH_DEL),
            VMP_REQ(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).FlagNonZero(),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateIpcSetAddTypeInnerMsg, VMP_IPC_SET_ADD_TYPE_INNER_MSG_S, "ipc_set_add_type_inner",
            VMP_CMD(VMP_MSG_IPC_SET_ADD_TYPE_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stAddType, VMP_IE_ADD_TYPE),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateIpcSetStatusInnerMsg, VMP_IPC_SET_STATUS_INNER_MSG_S, "ipc_set_status_inner",
            VMP_CMD(VMP_MSG_IPC_SET_STATUS_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stChlStatus, VMP_IE_CHL_STATUS)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateIpcRecoveryMsg, VMP_IPC_RECOVERY_MSG_S, "ipc_recovery", VMP_CMD(VMP_MSG_IPC_RECOVERY),
            VMP_REQ(VMP_DEC_WALK.Miss(BP_E_NULL).Wrong(BP_E_NULL).Log(BP_LOG_ERROR), VMP_ENC_STOP.Log(BP_LOG_ERROR),
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stParam, VMP_IE_RECOVERY_PARAM)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateCleanChannelMacMsg, VMP_CLEAN_CHANNEL_MAC_MSG_S, "clean_channel_mac",
            VMP_CMD(VMP_MSG_CLEAN_CHANNEL_MAC),
            VMP_REQ(VMP_DEC_LOG, kEncLogIpcAdd,
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_NO_IE)
