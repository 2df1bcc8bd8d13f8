/*
 * Device information and settings codecs. All of them look IEs up by type
 * with a logged miss and pass the platform's code of a failed add on; the
 * before-login answer also ends its encoding at an add without address.
 */
#include "src/vmp_msg/vmp_msg_device.h"

#include "src/vmp_msg/vmp_msg_def.h"

// Declares, message by message, which struct member travels as which IE type, with one list for
// the request and one for the answer; the macro from vmp_msg_def.h turns each table into the named
// creator. Queries return their data in the answer, and their request carries at most the user log
// and selectors such as a resource code. Setters put the data in the request and declare no answer
// IEs. A query and its setter name the same IE type for the shared data, as VMP_IE_BUZZER_INFO
// does for the buzzer, so a change of type on one side must be made on the other too. The last two
// messages are declared with VMP_CMD_NONE instead of a command.
VMP_MSG_DEF(VMP_CreateQueryDevBeforeloginInfoMsg, VMP_QUERY_DEV_BEFORELOGIN_INFO_MSG_S,
            "query_dev_beforelogin_info", VMP_CMD(VMP_MSG_QUERY_DEV_BEFORELOGIN_INFO),
            VMP_NO_IE,
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_STOP,
                    VMP_IE(stLang, VMP_IE_DEV_LANG),
                    VMP_IE(stModel, VMP_IE_DEV_MODEL),
                    VMP_IE(stManuInfo1, VMP_IE_MANU_INFO1),
                    VMP_IE(stManuInfo2, VMP_IE_MANU_INFO2),
                    VMP_IE(stManuInfo3, VMP_IE_MANU_INFO3),
                    VMP_IE(stSoftAbility, VMP_IE_SOFT_ABILITY),
                    VMP_IE(stSoftAbility2, VMP_IE_SOFT_ABILITY2),
                    VMP_IE(stSoftAbility3, VMP_IE_SOFT_ABILITY3),
                    VMP_IE(stCustomText, VMP_IE_CUSTOM_TEXT),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stSoftVersion, VMP_IE_SOFT_VERSION_INFO),
                    VMP_IE(stAbilitySet, VMP_IE_ABILITY_SET),
                    VMP_IE(stNetWorkMode, VMP_IE_NET_WORK_MODE),
                    VMP_IE(stHaWorkMode, VMP_IE_HA_WORK_MODE).LogAdd().AddText("Failed to add IE body[%d]"),
                    VMP_IE(stRaidSupport, VMP_IE_RAID_SUPPORT),
                    VMP_IE(stStreamTypeCfg, VMP_IE_STREAM_TYPE_CFG).LogAdd().AddText("Failed to add IE body[%d]"),
                    VMP_IE(stSmartEncodeCfg, VMP_IE_SMART_ENCODE_CFG).LogAdd().AddText("Failed to add IE body[%d]")))

VMP_MSG_DEF(VMP_CreateDevmgrQryMsg, VMP_DEVMGR_QRY_MSG_S, "devmgr_qry", VMP_CMD(VMP_MSG_DEVMGR_QRY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stBasic, VMP_IE_DEV_BASIC),
                    VMP_IE(stVersion, VMP_IE_DEV_VERSION),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stReleaseDate, VMP_IE_DEV_RELEASE_DATE)))

VMP_MSG_DEF(VMP_CreateDevmgrSetMsg, VMP_DEVMGR_SET_MSG_S, "devmgr_set", VMP_CMD(VMP_MSG_DEVMGR_SET),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stBasic, VMP_IE_DEV_BASIC)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateDevLangQryMsg, VMP_DEV_LANG_QRY_MSG_S, "dev_lang_qry", VMP_CMD(VMP_MSG_DEV_LANG_QRY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stLang, VMP_IE_DEV_LANG)))

VMP_MSG_DEF(VMP_CreateDevLangCfgMsg, VMP_DEV_LANG_CFG_MSG_S, "dev_lang_cfg", VMP_CMD(VMP_MSG_DEV_LANG_CFG),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stLang, VMP_IE_DEV_LANG)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateBuzzerInfoQryMsg, VMP_BUZZER_INFO_QRY_MSG_S, "buzzer_info_qry",
            VMP_CMD(VMP_MSG_BUZZER_INFO_QRY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stBuzzer, VMP_IE_BUZZER_INFO)))

VMP_MSG_DEF(VMP_CreateBuzzerInfoSetMsg, VMP_BUZZER_INFO_SET_MSG_S, "buzzer_info_set",
            VMP_CMD(VMP_MSG_BUZZER_INFO_SET),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stBuzzer, VMP_IE_BUZZER_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryDrvSupportCapSetMsg, VMP_QRY_DRV_SUPPORT_CAP_SET_MSG_S, "qry_drv_support_cap_set",
            VMP_CMD(VMP_MSG_QRY_DRV_SUPPORT_CAP_SET),
            VMP_NO_IE,
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stCapSet, VMP_IE_DRV_CAP_SET)))

VMP_MSG_DEF(VMP_CreateVoQryMsg, VMP_VO_QRY_MSG_S, "vo_qry", VMP_CMD(VMP_MSG_VO_QRY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stParam, VMP_IE_VO_PARAM)))

VMP_MSG_DEF(VMP_CreateVoSetMsg, VMP_VO_SET_MSG_S, "vo_set", VMP_CMD(VMP_MSG_VO_SET),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stParam, VMP_IE_VO_PARAM)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateVoQryListMsg, VMP_VO_QRY_LIST_MSG_S, "vo_qry_list", VMP_CMD(VMP_MSG_VO_QRY_LIST),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stVoList, VMP_IE_VO_INFO).Need()))

VMP_MSG_DEF(VMP_CreateQryDevStatusMsg, VMP_QRY_DEV_STATUS_MSG_S, "qry_dev_status", VMP_CMD(VMP_MSG_QRY_DEV_STATUS),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stStatusType, VMP_IE_DEV_STATUS_TYPE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResult, VMP_IE_DEV_STATUS_RESULT),
                    VMP_IE(stEntries, VMP_IE_DEV_STATUS_ENTRY).LogAbsent(BP_LOG_DETAIL)))

VMP_MSG_DEF(VMP_CreateQueryDevAbilityMsg, VMP_QUERY_DEV_ABILITY_MSG_S, "query_dev_ability",
            VMP_CMD(VMP_MSG_QUERY_DEV_ABILITY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stAbility, VMP_IE_DEV_ABILITY)))

VMP_MSG_DEF(VMP_CreateSetHttpsParamMsg, VMP_SET_HTTPS_PARAM_MSG_S, "set_https_param",
            VMP_CMD(VMP_MSG_SET_HTTPS_PARAM),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHttps, VMP_IE_HTTPS_PARAM)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryHttpsParamMsg, VMP_QRY_HTTPS_PARAM_MSG_S, "qry_https_param",
            VMP_CMD(VMP_MSG_QRY_HTTPS_PARAM),
            VMP_NO_IE,
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stHttps, VMP_IE_HTTPS_PARAM)))

VMP_MSG_DEF(VMP_CreateQryDecardListMsg, VMP_QRY_DECARD_LIST_MSG_S, "qry_decard_list", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stDecards, VMP_IE_DECARD_INFO).Need()))

VMP_MSG_DEF(VMP_CreateQryTransactionConfigMsg, VMP_QRY_TRANSACTION_CONFIG_MSG_S, "qry_transaction_config",
            VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stTransactions, VMP_IE_TRANSACTION_CFG)))
