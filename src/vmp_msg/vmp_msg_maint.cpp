/*
 * Maintenance codecs: look-ups by type with a logged miss, the platform's
 * code on a failed add.
 */
#include "src/vmp_msg/vmp_msg_maint.h"

#include "src/vmp_msg/vmp_msg_def.h"

// Binds each maintenance message struct to its command id, a short text name, and the IEs of its
// request and its answer, with VMP_NO_IE where the answer carries none. An entry does not show
// whether an IE is required, optional or a run: that follows from the field's wrapper in the
// header, so stCmd of 1506 may be absent because it is a VMP_IE_OPT, though its line looks like
// that of stPath. Two entries depart from the common pattern: 1509 marks its request's IE 582
// NoDec, so it is encoded but not read back, and 653 supplies its own log texts.
VMP_MSG_DEF(VMP_CreateMtRestartMsg, VMP_MT_RESTART_MSG_S, "mt_restart", VMP_CMD(VMP_MSG_MT_RESTART),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMtShutdownMsg, VMP_MT_SHUTDOWN_MSG_S, "mt_shutdown", VMP_CMD(VMP_MSG_MT_SHUTDOWN),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMtUpgradeSystemMsg, VMP_MT_UPGRADE_SYSTEM_MSG_S, "mt_upgrade_system",
            VMP_CMD(VMP_MSG_MT_UPGRADE_SYSTEM),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stPath, VMP_IE_FILE_PATH),
                    VMP_IE(stCmd, VMP_IE_UPGRADE_CMD)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMtSimplerecovercfgMsg, VMP_MT_SIMPLERECOVERCFG_MSG_S, "mt_simplerecovercfg",
            VMP_CMD(VMP_MSG_MT_SIMPLERECOVERCFG),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stSelector, VMP_IE_HA_WORK_MODE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMtRecovercfgMsg, VMP_MT_RECOVERCFG_MSG_S, "mt_recovercfg", VMP_CMD(VMP_MSG_MT_RECOVERCFG),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMtConfigimportMsg, VMP_MT_CONFIGIMPORT_MSG_S, "mt_configimport",
            VMP_CMD(VMP_MSG_MT_CONFIGIMPORT),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stPath, VMP_IE_FILE_PATH)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMtConfigexportMsg, VMP_MT_CONFIGEXPORT_MSG_S, "mt_configexport",
            VMP_CMD(VMP_MSG_MT_CONFIGEXPORT),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stPath, VMP_IE_FILE_PATH)))

VMP_MSG_DEF(VMP_CreateMtMaintainExportMsg, VMP_MT_MAINTAIN_EXPORT_MSG_S, "mt_maintain_export",
            VMP_CMD(VMP_MSG_MT_MAINTAIN_EXPORT),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stPath, VMP_IE_FILE_PATH)))

VMP_MSG_DEF(VMP_CreateMtCustomLangImportMsg, VMP_MT_CUSTOM_LANG_IMPORT_MSG_S, "mt_custom_lang_import",
            VMP_CMD(VMP_MSG_MT_CUSTOM_LANG_IMPORT),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stRemove, VMP_IE_ENABLED),
                    VMP_IE(stPath, VMP_IE_FILE_PATH)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMtUpgradeIpcMsg, VMP_MT_UPGRADE_IPC_MSG_S, "mt_upgrade_ipc", VMP_CMD(VMP_MSG_MT_UPGRADE_IPC),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stCameras, VMP_IE_RES_CODE),
                    VMP_IE(stMode, VMP_IE_UPGRADE_MODE),
                    VMP_IE(stPath, VMP_IE_FILE_PATH),
                    VMP_IE(stCmd, VMP_IE_UPGRADE_CMD)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stSession, VMP_IE_STREAM_SESSION)))

VMP_MSG_DEF(VMP_CreateMtUpgradeIpcStatMsg, VMP_MT_UPGRADE_IPC_STAT_MSG_S, "mt_upgrade_ipc_stat",
            VMP_CMD(VMP_MSG_MT_UPGRADE_IPC_STAT),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stTasks, VMP_IE_UPGRADE_TASK)))

VMP_MSG_DEF(VMP_CreateSetAutoMaintainMsg, VMP_SET_AUTO_MAINTAIN_MSG_S, "set_auto_maintain",
            VMP_CMD(VMP_MSG_SET_AUTO_MAINTAIN),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stAutoMaintain, VMP_IE_AUTO_MAINTAIN)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryAutoMaintainMsg, VMP_QRY_AUTO_MAINTAIN_MSG_S, "qry_auto_maintain",
            VMP_CMD(VMP_MSG_QRY_AUTO_MAINTAIN),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stAskAutoMaintain, VMP_IE_AUTO_MAINTAIN).NoDec()),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stAutoMaintain, VMP_IE_AUTO_MAINTAIN)))

VMP_MSG_DEF(VMP_CreateDynamicInfoQryMsg, VMP_DYNAMIC_INFO_QRY_MSG_S, "dynamic_info_qry",
            VMP_CMD(VMP_MSG_DYNAMIC_INFO_QRY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stInfo, VMP_IE_DYNAMIC_INFO)))

VMP_MSG_DEF(VMP_CreateQryDevExtendInfoMsg, VMP_QRY_DEV_EXTEND_INFO_MSG_S, "qry_dev_extend_info",
            VMP_CMD(VMP_MSG_QRY_DEV_EXTEND_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUptime, VMP_IE_DEV_UPTIME)))

VMP_MSG_DEF(VMP_CreateSoftwareNewestQueryMsg, VMP_SOFTWARE_NEWEST_QUERY_MSG_S, "software_newest_query",
            VMP_CMD(VMP_MSG_SOFTWARE_NEWEST_QUERY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stQueryMode, VMP_IE_NEWEST_QUERY_MODE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQrySoftwareVersionResultMsg, VMP_QRY_SOFTWARE_VERSION_RESULT_MSG_S,
            "qry_software_version_result", VMP_CMD(VMP_MSG_QRY_SOFTWARE_VERSION_RESULT),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stVersions, VMP_IE_SOFTWARE_VERSION),
                    VMP_IE(stStat, VMP_IE_SOFTWARE_STAT)))

VMP_MSG_DEF(VMP_CreateSetPanelStatusMsg, VMP_SET_PANEL_STATUS_MSG_S, "set_panel_status",
            VMP_CMD(VMP_MSG_SET_PANEL_STATUS),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS.Log(BP_LOG_ERROR).Text("Failed to add IE(%u)."),
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Text("Find user log info IE failed."),
                    VMP_IE(stPanel, VMP_IE_PANEL_STATUS).Text("Find basic IE failed.")),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetTelnetMsg, VMP_SET_TELNET_MSG_S, "set_telnet", VMP_CMD(VMP_MSG_SET_TELNET),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stEnable, VMP_IE_TELNET_ENABLE),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stExtra, VMP_IE_TELNET_EXTRA)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryTelnetMsg, VMP_QUERY_TELNET_MSG_S, "query_telnet", VMP_CMD(VMP_MSG_QUERY_TELNET),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stEnable, VMP_IE_TELNET_ENABLE)))

VMP_MSG_DEF(VMP_CreateCheckUpdateAuthMsg, VMP_CHECK_UPDATE_AUTH_MSG_S, "check_update_auth",
            VMP_CMD(VMP_MSG_CHECK_UPDATE_AUTH),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stAuth, VMP_IE_UPDATE_AUTH)))
