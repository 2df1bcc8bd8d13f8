/*
 * Network service codecs. Decoders log a missing IE and return the
 * platform's code unless a codec says otherwise; encoders stop at the first
 * failed add and return its code.
 */
#include "src/vmp_msg/vmp_msg_net_service.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

/* The cloud unbinding words its logs its own way and takes an add without
 * a body for a failure. */
constexpr VMP_DEC_RULE_S kDecUnbound = VMP_DEC_LOG.Text("Failed to decode req IE body[%d]");
// Both of these rules serve just the request of unbound_cloud; its answer carries no IE and so
// names no rule. The chain starts from the VMP_ENC_NULL_100 preset, and the adjusted result is a
// separate constant, which leaves the preset as it is for other codecs. The other requests here
// encode with VMP_ENC_PASS or the VPN rule, so moving this message to one of those would drop its
// treatment of a null body along with its wording. The text is a format string with a single %d; a
// reworded text must keep exactly that one integer conversion.
constexpr VMP_ENC_RULE_S kEncUnbound = VMP_ENC_NULL_100.Log(BP_LOG_ERROR).Text("Failed to encode req IE body[%d]");

/* The VPN settings: every failed add is 112. */
constexpr VMP_DEC_RULE_S kDecVpn = VMP_DEC_LOG.Text("Failed to get IE [%u]");
// A fixed code replaces the platform's one: when stServer cannot be added to a set_vpn request,
// the encoder stops before stOption and returns 112 whatever the platform reported, so the logged
// IE number is what tells one failure from another. The rule covers the answer of query_vpn and
// the request of set_vpn. The request of query_vpn holds just the user log and keeps VMP_DEC_LOG
// with VMP_ENC_PASS, so a failed add there still gives the platform's code. A caller that tests
// for 112 has to allow for that difference.
constexpr VMP_ENC_RULE_S kEncVpn = VMP_ENC_112.Log(BP_LOG_ERROR).Text("Failed to encode IE [%u]");

} // namespace

// Each definition ties a create function to its message struct, a command id and the IE lists of
// request and answer, with VMP_NO_IE for a side that carries none. Both sides share one struct:
// here stUserLog belongs to the request, the other four members to the answer. Whether an IE may
// be absent is decided by its member's wrapper in the header, VMP_IE_ONE or VMP_IE_OPT, and does
// not show in these lists. FlagNonZero() widens the test of an optional IE's present flag from
// exactly 1 to any non-zero value: a flag of 2 adds stPlan but leaves out stDdnsType.
VMP_MSG_DEF(VMP_CreateQueryCloudMsg, VMP_QUERY_CLOUD_MSG_S, "query_cloud", VMP_CMD(VMP_MSG_QUERY_CLOUD),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stStatus, VMP_IE_SERVICE_STATUS),
                    VMP_IE(stDevId, VMP_IE_CLOUD_DEV_ID),
                    VMP_IE(stEnable, VMP_IE_CLOUD_ENABLE),
                    VMP_IE(stInfo, VMP_IE_CLOUD_INFO)))

VMP_MSG_DEF(VMP_CreateSetCloudMsg, VMP_SET_CLOUD_MSG_S, "set_cloud", VMP_CMD(VMP_MSG_SET_CLOUD),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stEnable, VMP_IE_CLOUD_ENABLE),
                    VMP_IE(stInfo, VMP_IE_CLOUD_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateUnboundCloudMsg, VMP_UNBOUND_CLOUD_MSG_S, "unbound_cloud", VMP_CMD(VMP_MSG_UNBOUND_CLOUD),
            VMP_REQ(kDecUnbound, kEncUnbound,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stUserName, VMP_IE_USER_NAME)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryDdnsInfoMsg, VMP_QUERY_DDNS_INFO_MSG_S, "query_ddns_info",
            VMP_CMD(VMP_MSG_QUERY_DDNS_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stDdnsType, VMP_IE_DDNS_TYPE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stDdnsInfo, VMP_IE_DDNS_INFO),
                    VMP_IE(stLinkInfo, VMP_IE_NIC_LINK_INFO)))

VMP_MSG_DEF(VMP_CreateSetDdnsInfoMsg, VMP_SET_DDNS_INFO_MSG_S, "set_ddns_info", VMP_CMD(VMP_MSG_SET_DDNS_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stDdnsInfo, VMP_IE_DDNS_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestDdnsMsg, VMP_TEST_DDNS_MSG_S, "test_ddns", VMP_CMD(VMP_MSG_TEST_DDNS),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stDdnsTest, VMP_IE_DDNS_TEST)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryDdnsExtStatMsg, VMP_QRY_DDNS_EXT_STAT_MSG_S, "qry_ddns_ext_stat",
            VMP_CMD(VMP_MSG_QRY_DDNS_EXT_STAT),
            VMP_NO_IE,
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stStatus, VMP_IE_SERVICE_STATUS)))

VMP_MSG_DEF(VMP_CreateQueryVpnMsg, VMP_QUERY_VPN_MSG_S, "query_vpn", VMP_CMD(VMP_MSG_QUERY_VPN),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(kDecVpn, kEncVpn,
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stVpnType, VMP_IE_VPN_TYPE),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stServer, VMP_IE_SERVER_ADDR),
                    VMP_IE(stOption, VMP_IE_VPN_OPTION),
                    VMP_IE(stIpAddr, VMP_IE_IP_ADDR_INFO)))

VMP_MSG_DEF(VMP_CreateSetVpnMsg, VMP_SET_VPN_MSG_S, "set_vpn", VMP_CMD(VMP_MSG_SET_VPN),
            VMP_REQ(kDecVpn, kEncVpn,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stVpnType, VMP_IE_VPN_TYPE),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stServer, VMP_IE_SERVER_ADDR),
                    VMP_IE(stOption, VMP_IE_VPN_OPTION)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateEmailCfgMsg, VMP_EMAIL_CFG_MSG_S, "email_cfg", VMP_CMD(VMP_MSG_EMAIL_CFG),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stEmailCfg, VMP_IE_EMAIL_CFG).FlagNonZero(),
                    VMP_IE(stPlan, VMP_IE_PLAN).FlagNonZero()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateEmailQryMsg, VMP_EMAIL_QRY_MSG_S, "email_qry", VMP_CMD(VMP_MSG_EMAIL_QRY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stEmailCfg, VMP_IE_EMAIL_CFG),
                    VMP_IE(stPlan, VMP_IE_PLAN).FlagNonZero()))

VMP_MSG_DEF(VMP_CreateEmailTestMsg, VMP_EMAIL_TEST_MSG_S, "email_test", VMP_CMD(VMP_MSG_EMAIL_TEST),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stEmailCfg, VMP_IE_EMAIL_CFG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResult, VMP_IE_EMAIL_TEST_RESULT).FlagNonZero()))

VMP_MSG_DEF(VMP_CreateEmailAlarmUploadInnerMsg, VMP_EMAIL_ALARM_UPLOAD_INNER_MSG_S, "email_alarm_upload_inner",
            VMP_CMD(VMP_MSG_EMAIL_ALARM_UPLOAD_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stAlarm, VMP_IE_EMAIL_ALARM),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateFtpServerCfgMsg, VMP_FTP_SERVER_CFG_MSG_S, "ftp_server_cfg", VMP_CMD(VMP_MSG_FTP_SERVER_CFG),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stServer, VMP_IE_SERVER_ADDR),
                    VMP_IE(stAccount, VMP_IE_FTP_ACCOUNT),
                    VMP_IE(stPath, VMP_IE_FTP_PATH),
                    VMP_IE(stInterval, VMP_IE_FTP_INTERVAL)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateFtpServerQryMsg, VMP_FTP_SERVER_QRY_MSG_S, "ftp_server_qry", VMP_CMD(VMP_MSG_FTP_SERVER_QRY),
            VMP_NO_IE,
            VMP_RSP(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stServer, VMP_IE_SERVER_ADDR),
                    VMP_IE(stAccount, VMP_IE_FTP_ACCOUNT),
                    VMP_IE(stPath, VMP_IE_FTP_PATH),
                    VMP_IE(stInterval, VMP_IE_FTP_INTERVAL)))

VMP_MSG_DEF(VMP_CreateFtpServerTestMsg, VMP_FTP_SERVER_TEST_MSG_S, "ftp_server_test",
            VMP_CMD(VMP_MSG_FTP_SERVER_TEST),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stServer, VMP_IE_SERVER_ADDR),
                    VMP_IE(stAccount, VMP_IE_FTP_ACCOUNT)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQry4gInfoMsg, VMP_QRY_4G_INFO_MSG_S, "qry_4g_info", VMP_CMD(VMP_MSG_QRY_4G_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stCards, VMP_IE_RES_CODE).Group(1).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stInfo, VMP_IE_4G_INFO).Group(1).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stIpAddr, VMP_IE_IP_ADDR_INFO).Group(1).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stDns, VMP_IE_DNS).Group(1).LogAbsent(BP_LOG_ERROR)))

VMP_MSG_DEF(VMP_CreateSet4gInfoMsg, VMP_SET_4G_INFO_MSG_S, "set_4g_info", VMP_CMD(VMP_MSG_SET_4G_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(st4gInfo, VMP_IE_4G_INFO)),
            VMP_NO_IE)
