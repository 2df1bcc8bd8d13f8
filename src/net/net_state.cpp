/*
 * Address-mode transitions (net_state.h): a 5 x 5 table of steps for IPv4
 * and one for IPv6, each step a fixed sequence of command pieces.
 */
#include "src/net/net_state.h"

#include <signal.h>

#include <cstring>
#include <string>

#include "platform/bp/bp.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_nic.h"
#include "platform/sys/sys_file.h"
#include "platform/sys/sys_path.h"
#include "src/net/net_log.h"

namespace {

using Step = uint32_t (*)(const void *pArg, int32_t s32Metric, const std::string &strName, uint8_t u8WorkMode,
                          NET_CMD_LIST_S &stCmds);

/* ---- Pieces ---- */

uint32_t K1(NET_CMD_LIST_S &c, const std::string &n)
{
    // K1 and S1 build the pid file name from the same two parts, "udhcpc" and the interface name,
    // so the stop finds the client an earlier start recorded. Change one and the other must
    // follow.
    return c.Stop(NET_PidFile("udhcpc", n), "udhcpc", SIGKILL);
}
// Drops the default route bound to this interface only. Default routes through other interfaces
// stay, so a second NIC keeps its way out during the transition.
uint32_t D1(NET_CMD_LIST_S &c, const std::string &n)
{
    return c.Run({"ip", "route", "del", "default", "dev", n});
}
// Starts the DHCP client. The -f keeps udhcpc in the foreground, so the process started is the
// client itself and not a parent that exits. The address is set later by the script given with -s,
// which is why no address piece follows S1 in any step.
uint32_t S1(NET_CMD_LIST_S &c, const std::string &n)
{
    const std::string strPid = NET_PidFile("udhcpc", n);
    // The pid path in the arguments goes through SYS_Path because udhcpc opens it itself; Start
    // gets the plain form, the same one K1 passes to Stop.
    return c.Start({"udhcpc", "-f", "-i", n, "-a", "-O", "dns", "-s", SYS_Path(NET_UDHCPC_SCRIPT), "-p",
                    SYS_Path(strPid.c_str())},
                   strPid);
}
// SIGTERM, unlike the SIGKILL used for the DHCP clients, lets pppd close the session with its peer
// before it exits.
uint32_t P1(NET_CMD_LIST_S &c)
{
    return c.Stop(NET_PidFile("pppd", NET_PPPOE_LINKNAME), "pppd", SIGTERM);
}
// PPPoE traffic leaves through ppp0 and not through the Ethernet interface, so D1 with the NIC's
// name would not match this route.
uint32_t P2(NET_CMD_LIST_S &c)
{
    return c.Run({"ip", "route", "del", "default", "dev", "ppp0"});
}
// Removes the status of the ended session, so that it can't be taken for the state of whatever
// mode comes next.
uint32_t P3(NET_CMD_LIST_S &c)
{
    return c.Remove(NET_PPPOE_STATUS_FILE);
}
// The options file and the secrets must be on disk before this command runs, so each PPPoE step
// calls PppoeFiles ahead of it. The link name is also part of the pid file name, which is how P1
// finds this process again.
uint32_t P4(NET_CMD_LIST_S &c, const std::string &n)
{
    return c.Start({"pppd", "file", SYS_Path(NET_PPPOE_OPTIONS_FILE), n, "linkname", NET_PPPOE_LINKNAME},
                   NET_PidFile("pppd", NET_PPPOE_LINKNAME));
}
/* The interface's own address: replaces the one carrying its plain label
 * (aliases such as "eth0:1" stay). */
uint32_t A1(NET_CMD_LIST_S &c, const std::string &n, const BP_ADDR_S &stAddr, uint32_t u32Prefix, bool bUp)
{
    uint32_t u32Ret = c.Run({"ip", "-4", "address", "flush", "dev", n, "label", n});
    if (u32Ret == BP_OK)
        u32Ret = c.Run({"ip", "address", "add", NET_Ip4Text(stAddr) + "/" + std::to_string(u32Prefix), "dev", n});
    // The link is raised only when the caller asks for it; a step that passes false leaves the
    // link state alone.
    if (u32Ret == BP_OK && bUp)
        u32Ret = c.Run({"ip", "link", "set", "dev", n, "up"});
    return u32Ret;
}
// Must follow A1: the kernel refuses a gateway it can't reach, and the connected route that makes
// it reachable appears with the address.
uint32_t A2(NET_CMD_LIST_S &c, const std::string &n, const BP_ADDR_S &stGw, int32_t s32Metric)
{
    return c.Run({"ip", "route", "add", "default", "via", NET_Ip4Text(stGw), "dev", n, "metric",
                  std::to_string(s32Metric)});
}

/* Runs the pieces in order until one fails. */
template <class... F>
uint32_t Seq(F... f)
{
    // The fold over the comma operator evaluates from left to right, so the argument order is the
    // command order. After a failure the remaining pieces are skipped, but commands already
    // appended stay in the list and the first error is returned.
    uint32_t u32Ret = BP_OK;
    ((u32Ret = u32Ret == BP_OK ? f() : u32Ret), ...);
    return u32Ret;
}

// Gives the static steps their typed argument, or nullptr when it is absent, the address is not
// IPv4 or the prefix exceeds 32. The steps call it before their first piece, so a refused argument
// leaves the command list as it was.
const NET_STATE_ADDR_S *AddrArg(const void *p)
{
    const auto *pst = static_cast<const NET_STATE_ADDR_S *>(p);
    if (pst == nullptr || pst->stAddr.u16Family != BP_ADDR_FAMILY_IPV4 || pst->u16Prefix > 32)
        return nullptr;
    return pst;
}

// Unlike the other pieces this one acts at once instead of appending a command. The files
// therefore change while the step is being built, before the caller runs the list.
uint32_t PppoeFiles(const void *pArg, const std::string &strName)
{
    const auto *pst = static_cast<const NET_STATE_PPPOE_S *>(pArg);
    uint32_t u32Ret = __NET_NIC_ExportPPPoeFile(pst->szUserName, pst->szPassword, strName.c_str());
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to create pppoe file for %s", strName.c_str());
    return u32Ret;
}

/* ---- IPv4 steps ---- */

uint32_t ToStaticINNo(const void *pArg, int32_t m, const std::string &n, uint8_t u8Mode, NET_CMD_LIST_S &c)
{
    // From mode none the link may still be down, so this is the one static step that can raise it,
    // and it does so for each work mode other than NET_WORK_MODE_SINGLE.
    const NET_STATE_ADDR_S *p = AddrArg(pArg);
    if (p == nullptr)
        return BP_E_PARAM;
    return Seq([&] { return D1(c, n); },
               [&] { return A1(c, n, p->stAddr, p->u16Prefix, u8Mode != NET_WORK_MODE_SINGLE); },
               [&] { return A2(c, n, p->stGateway, m); });
}
uint32_t ToDhcpINNo(const void *pArg, int32_t, const std::string &n, uint8_t, NET_CMD_LIST_S &c)
{
    // The argument's content is not used; it only has to be present, as for the other DHCP
    // targets.
    return pArg == nullptr ? BP_E_PARAM : S1(c, n);
}
uint32_t ToPppoeINNo(const void *pArg, int32_t, const std::string &n, uint8_t u8Mode, NET_CMD_LIST_S &c)
{
    if (pArg == nullptr)
        return BP_E_PARAM;
    // Written before anything is appended, so if the files fail the command list stays untouched.
    uint32_t u32Ret = PppoeFiles(pArg, n);
    if (u32Ret != BP_OK)
        return u32Ret;
    /* The stored address of the NIC whose index is the first digit of the name. */
    uint32_t u32Idx = 0;
    // The search stops at the first digit: "eth1" gives 1, "eth0.10" gives 0, and a name without
    // digits keeps index 0.
    for (char ch : n)
        if (ch >= '0' && ch <= '9') {
            u32Idx = static_cast<uint32_t>(ch - '0');
            break;
        }
    // The work mode decides which configuration id holds the address; the initial value is what
    // __NET_GetIpCmdOfMode gets to overwrite.
    uint32_t u32Cmd = CFG_IP_ADDR_CMD;
    NET_IP_CFG_S stIp{};
    if (__NET_GetIpCmdOfMode(u8Mode, &u32Cmd) != BP_OK ||
        NET_ReadIp(u32Cmd, u32Idx, BP_ADDR_FAMILY_IPV4, &stIp) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get ipv4 addr failed");
        return BP_E_GENERAL;
    }
    // The NIC gets its stored address without a default route, because the default route is to
    // come from pppd. P1 first ends a session that may still be running, as two daemons must not
    // share the link name.
    return Seq([&] { return A1(c, n, stIp.stAddr, stIp.u16Prefix, false); }, [&] { return P1(c); },
               [&] { return P4(c, n); });
}
uint32_t ToNoINStatic(const void *, int32_t, const std::string &n, uint8_t, NET_CMD_LIST_S &c)
{
    // Only the default route goes; the address stays on the interface.
    return D1(c, n);
}
uint32_t ToStaticINStatic(const void *pArg, int32_t m, const std::string &n, uint8_t, NET_CMD_LIST_S &c)
{
    const NET_STATE_ADDR_S *p = AddrArg(pArg);
    if (p == nullptr)
        return BP_E_PARAM;
    // The old default route goes first. If it stayed, adding one with the same metric would be
    // refused as a duplicate.
    return Seq([&] { return D1(c, n); }, [&] { return A1(c, n, p->stAddr, p->u16Prefix, false); },
               [&] { return A2(c, n, p->stGateway, m); });
}
uint32_t ToDhcpINStatic(const void *pArg, int32_t, const std::string &n, uint8_t, NET_CMD_LIST_S &c)
{
    if (pArg == nullptr)
        return BP_E_PARAM;
    // Without D1 the old static default route would remain beside the one the DHCP script sets.
    return Seq([&] { return D1(c, n); }, [&] { return S1(c, n); });
}
uint32_t ToPppoeINStatic(const void *pArg, int32_t, const std::string &n, uint8_t, NET_CMD_LIST_S &c)
{
    if (pArg == nullptr)
        return BP_E_PARAM;
    // PppoeFiles stands second here, so when it fails the route deletion is already in the list
    // while the pppd pieces are not.
    return Seq([&] { return D1(c, n); }, [&] { return PppoeFiles(pArg, n); }, [&] { return P1(c); },
               [&] { return P4(c, n); });
}
uint32_t ToNoINDhcp(const void *, int32_t, const std::string &n, uint8_t, NET_CMD_LIST_S &c)
{
    // The client is stopped before its route is deleted; in the other order a lease renewal in
    // between could put the route back.
    return Seq([&] { return K1(c, n); }, [&] { return D1(c, n); });
}
uint32_t ToStaticINDhcp(const void *pArg, int32_t m, const std::string &n, uint8_t, NET_CMD_LIST_S &c)
{
    const NET_STATE_ADDR_S *p = AddrArg(pArg);
    if (p == nullptr)
        return BP_E_PARAM;
    // The client must be gone before the static address is set, or its next lease event could
    // replace that address.
    return Seq([&] { return K1(c, n); }, [&] { return D1(c, n); },
               [&] { return A1(c, n, p->stAddr, p->u16Prefix, false); },
               [&] { return A2(c, n, p->stGateway, m); });
}
uint32_t ToDhcpINDhcp(const void *pArg, int32_t, const std::string &n, uint8_t, NET_CMD_LIST_S &c)
{
    if (pArg == nullptr)
        return BP_E_PARAM;
    // DHCP to DHCP is a full restart, which makes the client ask for a new lease instead of
    // keeping the old one.
    return Seq([&] { return K1(c, n); }, [&] { return D1(c, n); }, [&] { return S1(c, n); });
}
uint32_t ToPppoeINDhcp(const void *pArg, int32_t, const std::string &n, uint8_t, NET_CMD_LIST_S &c)
{
    if (pArg == nullptr)
        return BP_E_PARAM;
    // The DHCP client and its route go first, so that its route can't compete with the default
    // route over ppp0.
    return Seq([&] { return K1(c, n); }, [&] { return D1(c, n); }, [&] { return PppoeFiles(pArg, n); },
               [&] { return P1(c); }, [&] { return P4(c, n); });
}
uint32_t ToNoINPppoe(const void *, int32_t, const std::string &, uint8_t, NET_CMD_LIST_S &c)
{
    return Seq([&] { return P1(c); }, [&] { return P2(c); });
}
uint32_t ToStaticINPppoe(const void *pArg, int32_t m, const std::string &n, uint8_t, NET_CMD_LIST_S &c)
{
    const NET_STATE_ADDR_S *p = AddrArg(pArg);
    if (p == nullptr)
        return BP_E_PARAM;
    // The whole session is taken down, status file included, before the NIC gets its own address
    // and gateway back.
    return Seq([&] { return P1(c); }, [&] { return P2(c); }, [&] { return P3(c); },
               [&] { return A1(c, n, p->stAddr, p->u16Prefix, false); },
               [&] { return A2(c, n, p->stGateway, m); });
}
uint32_t ToDhcpINPppoe(const void *pArg, int32_t, const std::string &n, uint8_t, NET_CMD_LIST_S &c)
{
    if (pArg == nullptr)
        return BP_E_PARAM;
    // S1 comes last, so the DHCP script sets its route after the one over ppp0 is gone.
    return Seq([&] { return P1(c); }, [&] { return P2(c); }, [&] { return P3(c); }, [&] { return S1(c, n); });
}
uint32_t ToPppoeINPppoe(const void *pArg, int32_t, const std::string &n, uint8_t, NET_CMD_LIST_S &c)
{
    if (pArg == nullptr)
        return BP_E_PARAM;
    // The new account is written first: if that fails, nothing is appended and the running session
    // goes on. Otherwise pppd is restarted and reads the new files.
    return Seq([&] { return PppoeFiles(pArg, n); }, [&] { return P1(c); }, [&] { return P2(c); },
               [&] { return P3(c); }, [&] { return P4(c, n); });
}

/* Rows: current mode; columns: target mode. */
const Step s_aapfnIpv4[5][5] = {
    {nullptr, ToStaticINNo, ToDhcpINNo, ToPppoeINNo, nullptr},
    {ToNoINStatic, ToStaticINStatic, ToDhcpINStatic, ToPppoeINStatic, nullptr},
    {ToNoINDhcp, ToStaticINDhcp, ToDhcpINDhcp, ToPppoeINDhcp, nullptr},
    {ToNoINPppoe, ToStaticINPppoe, ToDhcpINPppoe, ToPppoeINPppoe, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

/* ---- IPv6 steps ---- */

using Step6 = uint32_t (*)(const NET_IP_CFG_S &stTarget, const std::string &strName, int32_t s32Metric,
                           uint8_t u8NicIdx);

// The result is dropped on purpose: a failed reset does not keep the caller from setting the new
// mode.
void Drv6Reset(uint8_t u8NicIdx)
{
    DRV_ETH_IP_S st{};
    st.u8NicIdx = u8NicIdx;
    st.u8Ipv6 = 1;
    (void)DRV_PerpCtl(DRV_ETH_RESET_IPV6, &st, sizeof(st));
}

uint32_t Drv6Set(const NET_IP_CFG_S &stT, int32_t s32Metric, uint8_t u8NicIdx)
{
    DRV_ETH_IP_S st{};
    st.u8NicIdx = u8NicIdx;
    st.u8Ipv6 = 1;
    memcpy(st.au8Addr, stT.stAddr.au8Addr, 16);
    st.u16Prefix = stT.u16Prefix;
    memcpy(st.au8Gateway, stT.stGateway.au8Addr, 16);
    // The request has no metric field here, so the metric travels in the first four bytes of the
    // mask, in host byte order. The mask is free for this because the prefix length has its own
    // field.
    const uint32_t u32Metric = static_cast<uint32_t>(s32Metric);
    memcpy(st.au8Mask, &u32Metric, 4);
    uint32_t u32Ret = DRV_PerpCtl(DRV_ETH_SET_IPV6, &st, sizeof(st));
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Set dev [%u] ip fail.", u8NicIdx);
    return u32Ret;
}

void K6(const std::string &n)
{
    // A local list that is run at once, so the client has been told to stop before the caller
    // resets the addresses.
    NET_CMD_LIST_S c;
    (void)c.Stop(NET_PidFile("udhcpc6", n), "udhcpc6", SIGKILL);
    (void)NET_RunCmds(c);
}

uint32_t FromManualOrRAToManual(const NET_IP_CFG_S &t, const std::string &, int32_t m, uint8_t i)
{
    // The reset precedes the set, so addresses from the former mode do not remain beside the
    // manual one.
    Drv6Reset(i);
    return Drv6Set(t, m, i);
}
uint32_t FromDHCPToManual(const NET_IP_CFG_S &t, const std::string &n, int32_t m, uint8_t i)
{
    // The DHCPv6 client goes before the reset; if it were still running it could add its address
    // again afterwards.
    K6(n);
    Drv6Reset(i);
    return Drv6Set(t, m, i);
}
uint32_t FromManualOrRAToDHCP(const NET_IP_CFG_S &, const std::string &n, int32_t, uint8_t i)
{
    // Clears manual or advertised addresses, then starts the client. The results of starting and
    // running it are dropped, so the step reports success either way.
    Drv6Reset(i);
    NET_CMD_LIST_S c;
    const std::string strPid = NET_PidFile("udhcpc6", n);
    (void)c.Start({"udhcpc6", "-f", "-i", n, "-p", SYS_Path(strPid.c_str())}, strPid);
    (void)NET_RunCmds(c);
    return BP_OK;
}
uint32_t FromManualToRA(const NET_IP_CFG_S &, const std::string &, int32_t, uint8_t i)
{
    // No address is set; after the reset the interface is left to take what router advertisements
    // give it.
    Drv6Reset(i);
    return BP_OK;
}
uint32_t FromDHCPToRA(const NET_IP_CFG_S &, const std::string &n, int32_t, uint8_t i)
{
    // The same order as in FromDHCPToManual: first the client, then the addresses it left.
    K6(n);
    Drv6Reset(i);
    return BP_OK;
}

// Rows are the current and columns the target index from __NET_GetIPv6AssignType, so 0 means no
// settings, 1 manual, 2 DHCP and 4 router advertisement; index 3 is not produced. An empty cell
// means nothing to do: DHCP to DHCP leaves the client running, while manual to manual runs again
// because the address may differ.
const Step6 s_aapfnIpv6[5][5] = {
    {nullptr, FromManualOrRAToManual, FromManualOrRAToDHCP, nullptr, nullptr},
    {nullptr, FromManualOrRAToManual, FromManualOrRAToDHCP, nullptr, FromManualToRA},
    {nullptr, FromDHCPToManual, nullptr, nullptr, FromDHCPToRA},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, FromManualOrRAToManual, FromManualOrRAToDHCP, nullptr, nullptr},
};

// The atomic write keeps pppd from reading a half-written file. Each failure, an empty rooted path
// included, is logged with its own code but returned as BP_E_FILE.
uint32_t WriteOne(const char *pszPath, const std::string &strText, uint32_t u32Mode, const char *pszOpenErr)
{
    const std::string strRooted = SYS_Path(pszPath);
    uint32_t u32Ret = strRooted.empty() ? BP_E_PARAM : SYS_WriteFileAtomic(strRooted, strText, u32Mode);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "%s", pszOpenErr);
        return BP_E_FILE;
    }
    return BP_OK;
}

} // namespace

uint32_t NET_NIC_ChangeTransferStep(uint32_t u32Cur, uint32_t u32Target, const void *pArg, const char *pszName,
                                    int32_t s32Metric, uint8_t u8WorkMode, NET_CMD_LIST_S *pstCmds)
{
    // A mode outside the table counts as nothing to do, not as an error. This check must stay
    // ahead of the table access.
    if (u32Cur >= 5 || u32Target >= 5)
        return BP_OK;
    Step pfnStep = s_aapfnIpv4[u32Cur][u32Target];
    if (pfnStep == nullptr)
        return BP_OK;
    // Checked only once a step exists, so an empty cell succeeds even without a list or a name.
    // The name has to pass before the call below turns it into a std::string and it ends up in
    // command arguments and file names.
    if (pstCmds == nullptr || !NET_IsValidIfName(pszName))
        return BP_E_PARAM;
    return pfnStep(pArg, s32Metric, pszName, u8WorkMode, *pstCmds);
}

uint32_t NET_NIC_ChangeTransfer(uint32_t u32Cur, uint32_t u32Target, const void *pArg, const char *pszName,
                                int32_t s32Metric, uint8_t u8WorkMode, NET_CMD_LIST_S *pstCmds)
{
    // A failure ends in the log only. A caller that has to react to it must use
    // NET_NIC_ChangeTransferStep.
    uint32_t u32Ret = NET_NIC_ChangeTransferStep(u32Cur, u32Target, pArg, pszName, s32Metric, u8WorkMode, pstCmds);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to change nic state %u to %u. err is %u", u32Cur, u32Target, u32Ret);
    return BP_OK;
}

uint32_t __NET_GetIPv6AssignType(const NET_IP_CFG_S *pstIp)
{
    if (pstIp == nullptr)
        return 0;
    switch (pstIp->u8AssignType) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Err type %u", pstIp->u8AssignType); return 0;
    }
}

uint32_t NET_NIC_ChangeIPv6(const NET_IP_CFG_S *pstCur, const NET_IP_CFG_S *pstTarget, const char *pszName,
                            int32_t s32Metric, uint8_t u8NicIdx)
{
    // A null target gives column 0, which is empty in each row, so the function returns before
    // pstTarget is dereferenced below. A null current gives row 0, the start-up case.
    Step6 pfnStep = s_aapfnIpv6[__NET_GetIPv6AssignType(pstCur)][__NET_GetIPv6AssignType(pstTarget)];
    if (pfnStep == nullptr)
        return BP_OK;
    if (!NET_IsValidIfName(pszName))
        return BP_E_PARAM;
    return pfnStep(*pstTarget, pszName, s32Metric, u8NicIdx);
}

uint32_t __NET_NIC_ExportPPPoeFile(const char *pszUser, const char *pszPassword, const char *pszName)
{
    // Both texts end up inside quoted or line-based files, so they are checked before the first
    // file is touched.
    if (pszUser == nullptr || pszPassword == nullptr || !NET_IsValidIfName(pszName) ||
        !NET_IsSafeAccountText(pszUser, 64, true) || !NET_IsSafeAccountText(pszPassword, 64, false))
        return BP_E_PARAM;
    if (SYS_MakeDirs(SYS_Path("/etc/ppp")) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_FILE, "create pppoe path failed.");
        return BP_E_FILE;
    }
    // PPPoE takes 8 bytes of the 1500-byte Ethernet payload, which gives 1492. Names beginning
    // with "eth0.10" get 4 bytes less.
    const unsigned u32Mtu = strncmp(pszName, "eth0.10", 7) == 0 ? 1488 : 1492;
    // At most 63 characters are taken, which matches the 64-byte fields of NET_STATE_PPPOE_S with
    // their terminator.
    const std::string strUser(pszUser, strnlen(pszUser, 63));
    const std::string strPwd(pszPassword, strnlen(pszPassword, 63));
    std::string strOpt;
    // nodetach matters to P1 and P4: pppd stays the process that was started instead of forking
    // away from it. noipdefault makes the peer supply the local address.
    for (const char *pszLine : {"lock", "plugin rp-pppoe.so", "noipdefault", "noauth", "defaultroute", "persist",
                                "nobsdcomp", "nodeflate", "ipcp-accept-remote", "ipcp-accept-local", "nodetach",
                                "usepeerdns"})
        strOpt += std::string(pszLine) + "\n";
    char szLine[32] = {};
    (void)BP_snprintf(szLine, sizeof(szLine), "mtu %u", u32Mtu);
    strOpt += std::string(szLine) + "\n";
    (void)BP_snprintf(szLine, sizeof(szLine), "mru %u", u32Mtu);
    strOpt += std::string(szLine) + "\n";
    for (const char *pszLine : {"noaccomp", "noccp", "nopcomp", "novj", "novjccomp"})
        strOpt += std::string(pszLine) + "\n";
    // With an echo each 60 s and 3 unanswered ones allowed, a dead peer is noticed after about
    // three minutes; persist then makes pppd dial again.
    strOpt += "user " + strUser + "\nlcp-echo-interval 60\nlcp-echo-failure 3\n";
    // One line in the secrets format of pppd: client, server, secret. The star accepts any server
    // name, and the same line serves PAP and CHAP.
    const std::string strSecret = "\"" + strUser + "\"\t*\t\"" + strPwd + "\"";
    char szPap[64] = {}, szChap[64] = {};
    (void)BP_snprintf(szPap, sizeof(szPap), "/etc/ppp/pap-secrets.%s", pszName);
    (void)BP_snprintf(szChap, sizeof(szChap), "/etc/ppp/chap-secrets.%s", pszName);
    // The options hold no password and are world-readable; the two secrets files are 0600. The
    // first failure ends the sequence, and files written before it stay.
    uint32_t u32Ret = WriteOne(NET_PPPOE_OPTIONS_FILE, strOpt, 0644, "open pppoe config file failed.");
    if (u32Ret == BP_OK)
        u32Ret = WriteOne(szPap, strSecret, 0600, "open pppoe UPAP file failed.");
    if (u32Ret == BP_OK)
        u32Ret = WriteOne(szChap, strSecret, 0600, "open pppoe CHAP file failed.");
    return u32Ret;
}
