/*
 * Network interface, address and port codecs. Decoders log a missing IE
 * ("Failed to get IE body[%d]", or "Failed to get IE [%u]" in the 802.1X and
 * ARP codecs) and return the platform's code; encoders stop at the first
 * failed add and return its code, except where a codec says otherwise.
 */
#include "src/vmp_msg/vmp_msg_net.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

/* The 802.1X and ARP codecs word their logs differently; their answers are
 * refused with 112. */
constexpr VMP_DEC_RULE_S kDecGuard = VMP_DEC_LOG.Text("Failed to get IE [%u]");
// Only the answers of the 802.1X and ARP queries use this rule. The requests of these codecs keep
// VMP_ENC_PASS, so a failed add there returns the platform's code and not 112, and the two set
// messages have no answer IEs to guard. The text sits in the rule, so the IE entries of those
// answers carry none of their own, unlike the port-mapping entries below.
constexpr VMP_ENC_RULE_S kEncGuardRsp = VMP_ENC_112.Log(BP_LOG_ERROR).Text("Failed to encode IE [%u]");

/* The port-mapping encoders name the IE that failed. */
constexpr VMP_ENC_RULE_S kEncMap = VMP_ENC_112.Log(BP_LOG_ERROR);
// Starts from a default rule and not from VMP_ENC_112, because one answer has to report two kinds
// of failure: the mapping run returns the platform's code, while the two single IEs ask for 112
// themselves through AddCode(BP_E_GENERAL). Building this rule on VMP_ENC_112 would hide the
// platform's code for the run. A single IE added to that answer needs its own AddCode to fail with
// 112 like its neighbours, and its own AddText, since the rule sets a log level but no text.
constexpr VMP_ENC_RULE_S kEncMapRsp = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR);

} // namespace

// The order of the answer entries matters, because IE 5 stands for two fields: stNic, and
// stSingleNic when it directly follows IE 539. With all flags set the IEs go out as 5, 539, 5,
// 537, 538, 616, 878, 824, 619. An entry placed between stLinkInfo and stSingleNic would break the
// adjacency that AfterPrev relies on. stNicName has no flag of its own: With ties it to that of
// stSwitchAddr, so a sender that sets the flag must fill both, while DecOpt lets the decoder
// accept an answer without the name. stExtName travels under the device-model IE type but has its
// own body type.
VMP_MSG_DEF(VMP_CreateQueryNicInfoMsg, VMP_QUERY_NIC_INFO_MSG_S, "query_nic_info", VMP_CMD(VMP_MSG_QUERY_NIC_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stNic, VMP_IE_RES_CODE),
                    VMP_IE(stLinkInfo, VMP_IE_NIC_LINK_INFO).FlagNonZero(),
                    VMP_IE(stSingleNic, VMP_IE_RES_CODE).FlagNonZero().AfterPrev(),
                    VMP_IE(stIpv4, VMP_IE_NIC_IPV4).FlagNonZero(),
                    VMP_IE(stIpv6, VMP_IE_NIC_IPV6).FlagNonZero(),
                    VMP_IE(stSwitchAddr, VMP_IE_SWITCH_NIC_ADDR).FlagNonZero(),
                    VMP_IE(stNicName, VMP_IE_NIC_NAME).With<Msg, &Msg::stSwitchAddr>().DecOpt(),
                    VMP_IE(stIpv6Active, VMP_IE_NIC_IPV6_ACTIVE).FlagNonZero(),
                    VMP_IE(stExtName, VMP_IE_DEV_MODEL).FlagNonZero()))

VMP_MSG_DEF(VMP_CreateSetNicInfoMsg, VMP_SET_NIC_INFO_MSG_S, "set_nic_info", VMP_CMD(VMP_MSG_SET_NIC_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stSingleNic, VMP_IE_RES_CODE).FlagNonZero().AfterPrev(),
                    VMP_IE(stLinkInfo, VMP_IE_NIC_LINK_INFO).FlagNonZero(),
                    VMP_IE(stIpv4, VMP_IE_NIC_IPV4).FlagNonZero(),
                    VMP_IE(stIpv6, VMP_IE_NIC_IPV6).FlagNonZero(),
                    VMP_IE(stSwitchAddr, VMP_IE_SWITCH_NIC_ADDR).FlagNonZero()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryNetCapacityMsg, VMP_QUERY_NET_CAPACITY_MSG_S, "query_net_capacity",
            VMP_CMD(VMP_MSG_QUERY_NET_CAPACITY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stNetMode, VMP_IE_NET_MODE),
                    VMP_IE(stNics, VMP_IE_RES_CODE).Need()))

VMP_MSG_DEF(VMP_CreateQueryDevNetworkMsg, VMP_QUERY_DEV_NETWORK_MSG_S, "query_dev_network",
            VMP_CMD(VMP_MSG_QUERY_DEV_NETWORK),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stDns, VMP_IE_DNS).FlagNonZero(),
                    VMP_IE(stNetMode, VMP_IE_NET_MODE).FlagNonZero(),
                    VMP_IE(stDnsActive, VMP_IE_DNS_ACTIVE).FlagNonZero()))

VMP_MSG_DEF(VMP_CreateSetDevNetworkMsg, VMP_SET_DEV_NETWORK_MSG_S, "set_dev_network",
            VMP_CMD(VMP_MSG_SET_DEV_NETWORK),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stDns, VMP_IE_DNS).FlagNonZero(),
                    VMP_IE(stNetMode, VMP_IE_NET_MODE).FlagNonZero()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryPppoeMsg, VMP_QUERY_PPPOE_MSG_S, "query_pppoe", VMP_CMD(VMP_MSG_QUERY_PPPOE),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stIpAddr, VMP_IE_IP_ADDR_INFO),
                    VMP_IE(stPppoeAccount, VMP_IE_PPPOE_ACCOUNT)))

VMP_MSG_DEF(VMP_CreateSetPppoeMsg, VMP_SET_PPPOE_MSG_S, "set_pppoe", VMP_CMD(VMP_MSG_SET_PPPOE),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stPppoeAccount, VMP_IE_PPPOE_ACCOUNT)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQuery8021xMsg, VMP_QUERY_8021X_MSG_S, "query_802_1x", VMP_CMD(VMP_MSG_QUERY_802_1X),
            VMP_REQ(kDecGuard, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResName, VMP_IE_RES_NAME)),
            VMP_RSP(kDecGuard, kEncGuardRsp,
                    VMP_IE(st8021x, VMP_IE_8021X)))

VMP_MSG_DEF(VMP_CreateSet8021xMsg, VMP_SET_8021X_MSG_S, "set_802_1x", VMP_CMD(VMP_MSG_SET_802_1X),
            VMP_REQ(kDecGuard, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(st8021x, VMP_IE_8021X)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryArpMsg, VMP_QUERY_ARP_MSG_S, "query_arp", VMP_CMD(VMP_MSG_QUERY_ARP),
            VMP_REQ(kDecGuard, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResName, VMP_IE_RES_NAME)),
            VMP_RSP(kDecGuard, kEncGuardRsp,
                    VMP_IE(stArpGuard, VMP_IE_ARP_GUARD)))

VMP_MSG_DEF(VMP_CreateSetArpMsg, VMP_SET_ARP_MSG_S, "set_arp", VMP_CMD(VMP_MSG_SET_ARP),
            VMP_REQ(kDecGuard, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stArpGuard, VMP_IE_ARP_GUARD)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryStaticRouteInfoMsg, VMP_QRY_STATIC_ROUTE_INFO_MSG_S, "qry_static_route_info",
            VMP_CMD(VMP_MSG_QRY_STATIC_ROUTE_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stRoutes, VMP_IE_STATIC_ROUTE)))

VMP_MSG_DEF(VMP_CreateSetStaticRouteInfoMsg, VMP_SET_STATIC_ROUTE_INFO_MSG_S, "set_static_route_info",
            VMP_CMD(VMP_MSG_SET_STATIC_ROUTE_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stRouteOp, VMP_IE_STATIC_ROUTE_OP),
                    VMP_IE(stRoute, VMP_IE_STATIC_ROUTE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryPortInfoMsg, VMP_QUERY_PORT_INFO_MSG_S, "query_port_info",
            VMP_CMD(VMP_MSG_QUERY_PORT_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stPortInfo, VMP_IE_PORT_INFO)))

VMP_MSG_DEF(VMP_CreateSetPortInfoMsg, VMP_SET_PORT_INFO_MSG_S, "set_port_info", VMP_CMD(VMP_MSG_SET_PORT_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stPortInfo, VMP_IE_PORT_INFO)),
            VMP_NO_IE)

/* The single IEs of the answer fail with 112, the mapping run with the
 * platform's code; a run the decoder cannot count is 112. */
VMP_MSG_DEF(VMP_CreateQueryPortMapMsg, VMP_QUERY_PORT_MAP_MSG_S, "query_port_map", VMP_CMD(VMP_MSG_QUERY_PORT_MAP),
            VMP_REQ(VMP_DEC_LOG, kEncMap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).AddText("Failed to encode IE pstIEUserLogInfo[%ld]"),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).AddText("Failed to encode IE pstIEEnable[%ld]"),
                    VMP_IE(stMappingMode, VMP_IE_MAPPING_MODE).AddText("Failed to encode IE pstIEMappingMode[%ld]")),
            VMP_RSP(VMP_DEC_LOG, kEncMapRsp,
                    VMP_IE(stRspEnabled, VMP_IE_ENABLED)
                        .AddCode(BP_E_GENERAL).AddText("Failed to encode IE pstIEEnable[%ld]"),
                    VMP_IE(stRspMappingMode, VMP_IE_MAPPING_MODE)
                        .AddCode(BP_E_GENERAL).AddText("Failed to encode IE pstIEMappingMode[%ld]"),
                    VMP_IE(stMappings, VMP_IE_PORT_MAPPING)
                        .Need().Code(BP_E_GENERAL).Text("Failed to BP_QueryMsgIENum[%ld]")))

VMP_MSG_DEF(VMP_CreateSetPortMapMsg, VMP_SET_PORT_MAP_MSG_S, "set_port_map", VMP_CMD(VMP_MSG_SET_PORT_MAP),
            VMP_REQ(VMP_DEC_LOG, kEncMap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).AddText("Failed to encode IE pstIEUserLogInfo[%ld]"),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).AddText("Failed to encode IE pstIEEnable[%ld]"),
                    VMP_IE(stMappingMode, VMP_IE_MAPPING_MODE).AddText("Failed to encode IE pstIEMappingMode[%ld]"),
                    /* Any number, none included: a switch-off names no port. */
                    VMP_IE(stDynMappings, VMP_IE_DYNAMIC_PORT_MAPPING)
                        .Code(BP_E_GENERAL).Text("Failed to BP_QueryMsgIENum[%ld]")
                        .AddText("Failed to encode IE pstIEDynamicPortMapping[%ld]")),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryLinkStatusMsg, VMP_QRY_LINK_STATUS_MSG_S, "qry_link_status",
            VMP_CMD(VMP_MSG_QRY_LINK_STATUS),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stLinkStatus, VMP_IE_LINK_STATUS).Need()))

VMP_MSG_DEF(VMP_CreateQryOpticalListMsg, VMP_QRY_OPTICAL_LIST_MSG_S, "qry_optical_list",
            VMP_CMD(VMP_MSG_QRY_OPTICAL_LIST),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stOpticalPorts, VMP_IE_OPTICAL_PORT)))
