/*
 * Disk and disk-group codecs: look-ups by type with a logged miss. The
 * disk-list, format and property requests answer 112 for any failed add or
 * add without address; every other encoder passes the platform's code on.
 */
#include "src/vmp_msg/vmp_msg_disk.h"

#include "src/vmp_msg/vmp_msg_def.h"

// Each entry binds one message struct of the header to its creator function, a name, a command id
// and two IE lists, one for the request and one for the response. Setters, and the format request,
// carry VMP_NO_IE as their response, so their outcome holds no body. The member's wrapper type
// sets the default for a missing IE and the suffixes adjust it: a run decodes as empty unless
// Need() makes it required, Always() adds it even with no elements, and DecOpt() lets the
// bad-sector disk query succeed without its IE 5. The physical disk list has VMP_CMD_NONE, so no
// command id selects it.
VMP_MSG_DEF(VMP_CreateQueryDiskListMsg, VMP_QUERY_DISK_LIST_MSG_S, "query_disk_list",
            VMP_CMD(VMP_MSG_QUERY_DISK_LIST),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_112,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stDisks, VMP_IE_DISK_INFO).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stNasDisks, VMP_IE_NAS_DISK_INFO).LogAbsent(BP_LOG_ERROR)))

VMP_MSG_DEF(VMP_CreateSetDiskPropertyMsg, VMP_SET_DISK_PROPERTY_MSG_S, "set_disk_property",
            VMP_CMD(VMP_MSG_SET_DISK_PROPERTY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_112,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stProperty, VMP_IE_DISK_PROPERTY)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateInitDiskMsg, VMP_INIT_DISK_MSG_S, "init_disk", VMP_CMD(VMP_MSG_INIT_DISK),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_112,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stDisks, VMP_IE_RES_CODE).Need()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryPhyDiskInfoMsg, VMP_QRY_PHY_DISK_INFO_MSG_S, "qry_phy_disk_info",
            VMP_CMD(VMP_MSG_QRY_PHY_DISK_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stInfo, VMP_IE_PHY_DISK_INFO)))

VMP_MSG_DEF(VMP_CreateQryPhyDiskListMsg, VMP_QRY_PHY_DISK_LIST_MSG_S, "qry_phy_disk_list", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stDisks, VMP_IE_PHY_DISK).Always().Need()))

VMP_MSG_DEF(VMP_CreateQryDiskSmartInfoMsg, VMP_QRY_DISK_SMART_INFO_MSG_S, "qry_disk_smart_info",
            VMP_CMD(VMP_MSG_QRY_DISK_SMART_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stInfo, VMP_IE_DISK_SMART_INFO),
                    VMP_IE(stAttrs, VMP_IE_DISK_SMART_ATTR),
                    VMP_IE(stSummary, VMP_IE_DISK_SMART_SUMMARY)))

VMP_MSG_DEF(VMP_CreateSetDiskSmartInfoMsg, VMP_SET_DISK_SMART_INFO_MSG_S, "set_disk_smart_info",
            VMP_CMD(VMP_MSG_SET_DISK_SMART_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCheckType, VMP_IE_SMART_CHECK_TYPE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQrySmartFailEnableMsg, VMP_QRY_SMART_FAIL_ENABLE_MSG_S, "qry_smart_fail_enable",
            VMP_CMD(VMP_MSG_QRY_SMART_FAIL_ENABLE),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stEnable, VMP_IE_SMART_FAIL_ENABLE)))

VMP_MSG_DEF(VMP_CreateSetSmartFailEnableMsg, VMP_SET_SMART_FAIL_ENABLE_MSG_S, "set_smart_fail_enable",
            VMP_CMD(VMP_MSG_SET_SMART_FAIL_ENABLE),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stEnable, VMP_IE_SMART_FAIL_ENABLE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryDiskBadSectorMsg, VMP_QRY_DISK_BAD_SECTOR_MSG_S, "qry_disk_bad_sector",
            VMP_CMD(VMP_MSG_QRY_DISK_BAD_SECTOR),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stReport, VMP_IE_DISK_BAD_SECTOR)))

VMP_MSG_DEF(VMP_CreateSetDiskBadSectorMsg, VMP_SET_DISK_BAD_SECTOR_MSG_S, "set_disk_bad_sector",
            VMP_CMD(VMP_MSG_SET_DISK_BAD_SECTOR),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stMode, VMP_IE_BAD_SECTOR_CHECK_MODE),
                    VMP_IE(stCtrl, VMP_IE_BAD_SECTOR_CHECK_CTRL)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryBadSectorDiskNumMsg, VMP_QRY_BAD_SECTOR_DISK_NUM_MSG_S, "qry_bad_sector_disk_num",
            VMP_CMD(VMP_MSG_QRY_BAD_SECTOR_DISK_NUM),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE)
                        .DecOpt()
                        .LogAbsent(BP_LOG_NOTICE)
                        .Text("No disk Bad Sector Checking.")))

VMP_MSG_DEF(VMP_CreateQryDiskgroupStatusMsg, VMP_QRY_DISKGROUP_STATUS_MSG_S, "qry_diskgroup_status",
            VMP_CMD(VMP_MSG_QRY_DISKGROUP_STATUS),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stStatus, VMP_IE_DISK_GROUP_STATUS)))

VMP_MSG_DEF(VMP_CreateConfigDiskgroupStatusMsg, VMP_CONFIG_DISKGROUP_STATUS_MSG_S, "config_diskgroup_status",
            VMP_CMD(VMP_MSG_CONFIG_DISKGROUP_STATUS),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stStatus, VMP_IE_DISK_GROUP_STATUS)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateGetInuseDiskgroupMsg, VMP_GET_INUSE_DISKGROUP_MSG_S, "get_inuse_diskgroup",
            VMP_CMD(VMP_MSG_GET_INUSE_DISKGROUP),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stGroups, VMP_IE_DISK_GROUP_CAP).LogAbsent(BP_LOG_ERROR)))

VMP_MSG_DEF(VMP_CreateGetChlQuotaMsgMsg, VMP_GET_CHL_QUOTA_MSG_MSG_S, "get_chl_quota_msg",
            VMP_CMD(VMP_MSG_GET_CHL_QUOTA_MSG),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stQuotaInfo, VMP_IE_CHL_QUOTA_INFO),
                    VMP_IE(stGroup, VMP_IE_DISK_GROUP_CAP)))

VMP_MSG_DEF(VMP_CreateSetChlQuotaMsgMsg, VMP_SET_CHL_QUOTA_MSG_MSG_S, "set_chl_quota_msg",
            VMP_CMD(VMP_MSG_SET_CHL_QUOTA_MSG),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stExtraRes, VMP_IE_EXTRA_RES_CODE),
                    VMP_IE(stQuota, VMP_IE_CHL_QUOTA)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateGetAllChlQuotaMsgMsg, VMP_GET_ALL_CHL_QUOTA_MSG_MSG_S, "get_all_chl_quota_msg",
            VMP_CMD(VMP_MSG_GET_ALL_CHL_QUOTA_MSG),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stPage, VMP_IE_PAGE_INFO)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stTotal, VMP_IE_TOTAL_NUM),
                    VMP_IE(stQuotas, VMP_IE_CHL_QUOTA).Need()))

VMP_MSG_DEF(VMP_CreateQueryFullStrategyMsg, VMP_QUERY_FULL_STRATEGY_MSG_S, "query_full_strategy",
            VMP_CMD(VMP_MSG_QUERY_FULL_STRATEGY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stStrategy, VMP_IE_FULL_STRATEGY)))

VMP_MSG_DEF(VMP_CreateSetFullStrategyMsg, VMP_SET_FULL_STRATEGY_MSG_S, "set_full_strategy",
            VMP_CMD(VMP_MSG_SET_FULL_STRATEGY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stStrategy, VMP_IE_FULL_STRATEGY)),
            VMP_NO_IE)
