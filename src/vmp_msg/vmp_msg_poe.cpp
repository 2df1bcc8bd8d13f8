/*
 * PoE, bandwidth and upgrade codecs. Decoders log a missing IE and return
 * the platform's code; encoders stop at the first failed add and return its
 * code.
 */
#include "src/vmp_msg/vmp_msg_poe.h"

#include "src/vmp_msg/vmp_msg_def.h"

// Binds each message struct of this family to its creator, a text name, a command id and two IE
// lists, one for the request and one for the answer. Both lists name fields of the same struct, so
// one object type serves both directions; the camera upgrade therefore keeps its answer's IE 5 in
// stRspResCode, apart from the request's stResCode. VMP_NO_IE marks an answer without IEs. Empty
// runs are treated differently: a PoE status answer without ports decodes with count 0, a switch
// answer without ports fails to decode, and a newest-software query without devices is already
// refused by its encoder.
VMP_MSG_DEF(VMP_CreateQueryPoeStatusMsg, VMP_QUERY_POE_STATUS_MSG_S, "query_poe_status",
            VMP_CMD(VMP_MSG_QUERY_POE_STATUS),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stPorts, VMP_IE_POE_PORT_STATUS).LogAbsent(BP_LOG_ERROR)))

VMP_MSG_DEF(VMP_CreateQueryPoeLongDistanceMsg, VMP_QUERY_POE_LONG_DISTANCE_MSG_S, "query_poe_long_distance",
            VMP_CMD(VMP_MSG_QUERY_POE_LONG_DISTANCE),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stEnabled, VMP_IE_ENABLED)))

VMP_MSG_DEF(VMP_CreateSetPoeLongDistanceMsg, VMP_SET_POE_LONG_DISTANCE_MSG_S, "set_poe_long_distance",
            VMP_CMD(VMP_MSG_SET_POE_LONG_DISTANCE),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryNetportStatusMsg, VMP_QUERY_NETPORT_STATUS_MSG_S, "query_netport_status",
            VMP_CMD(VMP_MSG_QUERY_NETPORT_STATUS),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stSwitchType, VMP_IE_SWITCH_TYPE),
                    VMP_IE(stUplink, VMP_IE_SWITCH_UPLINK),
                    VMP_IE(stPorts, VMP_IE_NETPORT_STATUS).Always().Need()))

VMP_MSG_DEF(VMP_CreateQueryBandwidthMsg, VMP_QUERY_BANDWIDTH_MSG_S, "query_bandwidth",
            VMP_CMD(VMP_MSG_QUERY_BANDWIDTH),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stBandwidth, VMP_IE_BANDWIDTH)))

VMP_MSG_DEF(VMP_CreateBandDiagnoseMsg, VMP_BAND_DIAGNOSE_MSG_S, "band_diagnose", VMP_CMD(VMP_MSG_BAND_DIAGNOSE),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stDiagnose, VMP_IE_BAND_DIAGNOSE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSupportUpgradeQryMsg, VMP_SUPPORT_UPGRADE_QRY_MSG_S, "support_upgrade_qry",
            VMP_CMD(VMP_MSG_SUPPORT_UPGRADE_QRY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stSupport, VMP_IE_UPGRADE_SUPPORT)))

VMP_MSG_DEF(VMP_CreateSoftwareNewestQueryInnerMsg, VMP_SOFTWARE_NEWEST_QUERY_INNER_MSG_S,
            "software_newest_query_inner", VMP_CMD(VMP_MSG_SOFTWARE_NEWEST_QUERY_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stSoftware, VMP_IE_SOFTWARE_INFO).RefuseEmpty().Need()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSystemDownloadInnerMsg, VMP_SYSTEM_DOWNLOAD_INNER_MSG_S, "system_download_inner",
            VMP_CMD(VMP_MSG_SYSTEM_DOWNLOAD_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stFilePath, VMP_IE_FILE_PATH),
                    VMP_IE(stUrl, VMP_IE_DOWNLOAD_URL),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateUpgradeIpcInnerMsg, VMP_UPGRADE_IPC_INNER_MSG_S, "upgrade_ipc_inner",
            VMP_CMD(VMP_MSG_SET_IPC_UPGRADE_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stSource, VMP_IE_UPGRADE_SOURCE),
                    VMP_IE(stFilePath, VMP_IE_FILE_PATH)),
            VMP_RSP(VMP_DEC_LOG.Text("Failed to find IE body[%d]"), VMP_ENC_PASS,
                    VMP_IE(stRspResCode, VMP_IE_RES_CODE)))

VMP_MSG_DEF(VMP_CreateUpgradeIpcStatInnerMsg, VMP_UPGRADE_IPC_STAT_INNER_MSG_S, "upgrade_ipc_stat_inner",
            VMP_CMD(VMP_MSG_UPGRADE_IPC_STAT_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stCameras, VMP_IE_RES_CODE).Need()),
            VMP_NO_IE)
