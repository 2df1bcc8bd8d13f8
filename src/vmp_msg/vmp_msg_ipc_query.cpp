/*
 * Camera query and channel list codecs. Required IEs are looked up by type
 * and a miss is logged at level 4. The list answers of 1704 and 1714 always
 * decode: runs that share a count are cut to the shortest (1704) or, when
 * their lengths differ, emptied (1714), so no entry past any run is ever
 * addressed.
 */
#include "src/vmp_msg/vmp_msg_ipc_query.h"

#include "src/vmp_msg/vmp_msg_def.h"

// Declares the codecs for reading one camera's settings, the camera and channel lists and the
// serial numbers, each as a table tying a create function and a message struct to a command id,
// its request IEs and its answer IEs. Runs marked Group(1) share one count, so one index can serve
// all of them. With 8 channel entries and 6 detection states, the full list keeps 6 entries, while
// the basic list, given runs of 8 and 6, keeps none because of GroupEqualOrZero. A new run put
// into a group can therefore shorten or empty the whole list when a sender omits it, unless it is
// marked Loose.
VMP_MSG_DEF(VMP_CreateIpcQryMsg, VMP_IPC_QRY_MSG_S, "ipc_qry", VMP_CMD(VMP_MSG_IPC_QRY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stIpcAttr, VMP_IE_IPC_ATTR),
                    VMP_IE(stResIdAttr, VMP_IE_RES_ID_ATTR).LogAbsent(BP_LOG_DETAIL),
                    VMP_IE(stResId, VMP_IE_RES_ID).LogAbsent(BP_LOG_DETAIL),
                    VMP_IE(stDevInfo, VMP_IE_IPC_DEV_INFO)))

/* Every run missing is logged; all but the abnormal-audio states also make
 * the list empty. */
VMP_MSG_DEF(VMP_CreateIpcQryListMsg, VMP_IPC_QRY_LIST_MSG_S, "ipc_qry_list", VMP_CMD(VMP_MSG_IPC_QRY_LIST),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stChlInfo, VMP_IE_IPC_CHL_INFO).Group(1).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stDetectState, VMP_IE_IPC_DETECT_STATE).Group(1).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stVideoLoss, VMP_IE_VIDEO_LOSS_STATE).Group(1).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stResId, VMP_IE_RES_ID).Group(1).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stAudioAlarm, VMP_IE_AUDIO_ALARM_STATE).Group(1).Loose().LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stDevInfo, VMP_IE_IPC_DEV_INFO).Group(1).LogAbsent(BP_LOG_ERROR)))

VMP_MSG_DEF(VMP_CreateIpcBasicQryListMsg, VMP_IPC_BASIC_QRY_LIST_MSG_S, "ipc_basic_qry_list",
            VMP_CMD(VMP_MSG_IPC_BASIC_QRY_LIST),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stBasicInfo, VMP_IE_IPC_BASIC_INFO).Group(1).GroupEqualOrZero(BP_LOG_ERROR),
                    VMP_IE(stBasicInfoEx, VMP_IE_IPC_BASIC_INFO_EX).Group(1)))

VMP_MSG_DEF(VMP_CreateGetVideoChlListMsg, VMP_GET_VIDEO_CHL_LIST_MSG_S, "get_video_chl_list",
            VMP_CMD(VMP_MSG_GET_VIDEO_CHL_LIST),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).FlagNonZero().NoDec()),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stChlList, VMP_IE_VIDEO_CHL_INFO).LogAbsent(BP_LOG_ERROR)))

VMP_MSG_DEF(VMP_CreateGetUnusualIpcInfoListMsg, VMP_GET_UNUSUAL_IPC_INFO_LIST_MSG_S, "get_unusual_ipc_info_list",
            VMP_CMD(VMP_MSG_GET_UNUSUAL_IPC_INFO_LIST),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).FlagNonZero().NoDec()),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stChlList, VMP_IE_UNUSUAL_CHL_INFO).Need()))

VMP_MSG_DEF(VMP_CreateGetChlDetailInfoMsg, VMP_GET_CHL_DETAIL_INFO_MSG_S, "get_chl_detail_info",
            VMP_CMD(VMP_MSG_GET_CHL_DETAIL_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).FlagNonZero().NoDec(),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stChlDetail, VMP_IE_CHL_DETAIL)))

VMP_MSG_DEF(VMP_CreateGetIpcSerialNumMsg, VMP_GET_IPC_SERIAL_NUM_MSG_S, "get_ipc_serial_num_inner",
            VMP_CMD(VMP_MSG_GET_IPC_SERIAL_NUM_INNER),
            VMP_NO_IE,
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stSerialNum, VMP_IE_IPC_SERIAL_NUM),
                    VMP_IE(stChanged, VMP_IE_SERIAL_LIST_CHANGED).LogAdd().AddText("Failed to encore IE body[%d]")))
