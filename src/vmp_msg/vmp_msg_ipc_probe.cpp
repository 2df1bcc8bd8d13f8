/*
 * Camera probing and address codecs. The two client probes are read by
 * position and answer 102 for anything out of place (their encoders 100
 * for any add that fails); the probed-camera list wants IE 2 first and
 * answers 100 otherwise. The readdress and network messages look their IEs
 * up by type and log a miss at level 4.
 */
#include "src/vmp_msg/vmp_msg_ipc_probe.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

/* The client probes: IE 2, then the probe's IE, at these positions. */
constexpr VMP_DEC_RULE_S kDecProbeWalk = VMP_DEC_WALK.Miss(BP_E_PARAM);

} // namespace

// The order of the two VMP_IE entries is part of the wire contract here, because kDecProbeWalk
// matches each entry against the IE found at that position instead of searching by type. A request
// holding IE 570 and then IE 2 carries both bodies, yet it fails with 102, so swapping or
// inserting an entry would refuse clients that keep to the present order. The inner variant below
// uses VMP_DEC_LOG and finds its IEs by type, so the two rules are not interchangeable. The answer
// carries no IE; the probed cameras are fetched separately with 1707.
VMP_MSG_DEF(VMP_CreateProbeByFamilyMsg, VMP_PROBE_BY_FAMILY_MSG_S, "probe_by_family",
            VMP_CMD(VMP_MSG_PROBE_BY_FAMILY),
            VMP_REQ(kDecProbeWalk, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stFamily, VMP_IE_PROBE_FAMILY)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateProbeByFamilyInnerMsg, VMP_PROBE_BY_FAMILY_INNER_MSG_S, "probe_by_family_inner",
            VMP_CMD(VMP_MSG_PROBE_BY_FAMILY_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stFamily, VMP_IE_PROBE_FAMILY),
                    VMP_IE(stItem, VMP_IE_PROBE_FAMILY_ITEM)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateProbeByIpMsg, VMP_PROBE_BY_IP_MSG_S, "probe_by_ip", VMP_CMD(VMP_MSG_PROBE_BY_IP),
            VMP_REQ(kDecProbeWalk, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stRange, VMP_IE_PROBE_IP_RANGE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateProbeBySpecifyIpInnerMsg, VMP_PROBE_BY_SPECIFY_IP_INNER_MSG_S, "probe_by_specify_ip_inner",
            VMP_CMD(VMP_MSG_PROBE_BY_SPECIFY_IP_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stAddr, VMP_IE_PROBE_ADDR).Need()),
            VMP_NO_IE)

/* The probed cameras and their logins: no IE 572 or no IE 0 is an empty
 * list, never a failure. */
#define VMP_PROBED_IPC_RSP                                              \
    VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,                                  \
            VMP_IE(stProbedIpc, VMP_IE_PROBED_IPC).Group(1),            \
            VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT).Group(1))

VMP_MSG_DEF(VMP_CreateGetProbedIpcMsg, VMP_GET_PROBED_IPC_MSG_S, "get_probed_ipc", VMP_CMD(VMP_MSG_GET_PROBED_IPC),
            VMP_REQ(VMP_DEC_QUIET.Miss(BP_E_FAILED).Wrong(BP_E_FAILED), VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Seq(),
                    VMP_IE(stMatch, VMP_IE_PROBE_MATCH)),
            VMP_PROBED_IPC_RSP)

VMP_MSG_DEF(VMP_CreateGetProbedIpcInnerMsg, VMP_GET_PROBED_IPC_INNER_MSG_S, "get_probed_ipc_inner",
            VMP_CMD(VMP_MSG_GET_PROBED_IPC_INNER),
            VMP_NO_IE,
            VMP_PROBED_IPC_RSP)

#undef VMP_PROBED_IPC_RSP

VMP_MSG_DEF(VMP_CreateIpcaddrModMsg, VMP_IPCADDR_MOD_MSG_S, "ipcaddr_mod", VMP_CMD(VMP_MSG_IPCADDR_MOD),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stIpAddr, VMP_IE_IP_ADDR_INFO),
                    VMP_IE(stMacInfo, VMP_IE_IPC_MAC_INFO),
                    VMP_IE(stProbeFlag, VMP_IE_PROBE_FLAG),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stNicNum, VMP_IE_NIC_NUM),
                    VMP_IE(stProbeText, VMP_IE_PROBE_TEXT),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stProbeWord, VMP_IE_PROBE_WORD),
                    VMP_IE(stIpcPort, VMP_IE_IPC_PORT),
                    VMP_IE(stNicInfo, VMP_IE_NIC_INFO)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResult, VMP_IE_ADDR_MOD_RESULT)))

VMP_MSG_DEF(VMP_CreateIpcaddrModbybcastInnerMsg, VMP_IPCADDR_MODBYBCAST_INNER_MSG_S, "ipcaddr_modbybcast_inner",
            VMP_CMD(VMP_MSG_IPCADDR_MODBYBCAST_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR),
                    VMP_IE(stMacInfo, VMP_IE_IPC_MAC_INFO),
                    VMP_IE(stProbeFlag, VMP_IE_PROBE_FLAG),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stNicNum, VMP_IE_NIC_NUM),
                    VMP_IE(stProbeText, VMP_IE_PROBE_TEXT),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stProbeWord, VMP_IE_PROBE_WORD),
                    VMP_IE(stNicInfo, VMP_IE_NIC_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateIpcaddrModbyucastInnerMsg, VMP_IPCADDR_MODBYUCAST_INNER_MSG_S, "ipcaddr_modbyucast_inner",
            VMP_CMD(VMP_MSG_IPCADDR_MODBYUCAST_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR),
                    VMP_IE(stMaskGw, VMP_IE_NET_MASK_GW)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateIpcNetModMsg, VMP_IPC_NET_MOD_MSG_S, "ipc_net_mod", VMP_CMD(VMP_MSG_IPC_NET_MOD),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR),
                    VMP_IE(stMaskGw, VMP_IE_NET_MASK_GW)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateIpcNetQryMsg, VMP_IPC_NET_QRY_MSG_S, "ipc_net_qry", VMP_CMD(VMP_MSG_IPC_NET_QRY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR),
                    VMP_IE(stMaskGw, VMP_IE_NET_MASK_GW)))

VMP_MSG_DEF(VMP_CreateModChannelIpInnerMsg, VMP_MOD_CHANNEL_IP_INNER_MSG_S, "mod_channel_ip_inner",
            VMP_CMD(VMP_MSG_MOD_CHANNEL_IP_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR)),
            VMP_NO_IE)
