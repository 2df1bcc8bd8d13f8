/*
 * Port forwarding from the recorder's NICs to the cameras' web ports.
 */
#include <strings.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/sys/sys_run.h"
#include "src/frame/core_net.h"

#include "src/rm/rm_handlers.h"
#include "src/rm/rm_internal.h"

namespace {

/* ---- The own-make table: who counts as the recorder's own make, and the
 * web port and URL style of other makes by MAC prefix. ---- */

const char *const kOwnMakeNames[] = {"TALVORO", "Qev"};
const uint8_t kOwnMacPrefix[3] = {0x02, 0x4E, 0x56};
struct RM_MAC_WEB_S {
    uint8_t au8Prefix[3];
    uint16_t u16WebPort;
    uint32_t u32UrlStyle;
};
// Read for cameras that are not own make. A MAC beginning 06:11:22 gives web port 8080 and URL
// style 1, the "/cgi/" form.
const RM_MAC_WEB_S kMacWebTable[3] = {
    {{0x06, 0x11, 0x22}, 8080, 1},
    {{0x0A, 0x33, 0x44}, 80, 2},
    {{0x0E, 0x55, 0x66}, 88, 0},
};
// For other makes without a row in the table. BuildUrl tests for style 1 alone, so 3 yields the
// same plain URL as 0 and 2.
constexpr uint32_t kUrlStyleNone = 3;

/* Our rules live in two chains of the nat table, so that a flush never
 * touches what other programs put there. */
const char kChainDnat[] = "NVR_RM_DNAT";
const char kChainMasq[] = "NVR_RM_MASQ";

// A DNAT operation applies to a NIC clients come in on, a MASQ operation to the NIC that faces the
// camera. DoPortMapping ignores an operation given for the wrong kind of NIC.
enum RM_PM_OP_E { RM_PM_ADD_DNAT = 0, RM_PM_DEL_DNAT = 1, RM_PM_ADD_MASQ = 3, RM_PM_DEL_MASQ = 4 };

// Any one of three signs is enough: protocol 2, a manufacturer text that begins with a listed name
// (case ignored, anything may follow), or the MAC prefix. The result decides between three
// forwarded ports and one, and between the URL with the SDK and RTSP ports and the plain one.
bool OwnMake(const RM_CHL_CB_S &stChl)
{
    if (stChl.stIpcInfo.u8Protocol == 2)
        return true;
    for (const char *psz : kOwnMakeNames)
        if (strncasecmp(stChl.stAbility.szManufacturer, psz, strlen(psz)) == 0)
            return true;
    return memcmp(stChl.stIpcInfo.au8Mac, kOwnMacPrefix, 3) == 0;
}

// The result points into the constant table, so it stays valid without the lock. It is nullptr for
// a MAC outside the three prefixes, an all-zero one included.
const RM_MAC_WEB_S *MacRow(const RM_CHL_CB_S &stChl)
{
    for (const RM_MAC_WEB_S &st : kMacWebTable)
        if (memcmp(stChl.stIpcInfo.au8Mac, st.au8Prefix, 3) == 0)
            return &st;
    return nullptr;
}

// The order of the tests matters: protocol 3 gives 80 before the make is looked at, and own make
// is settled before the MAC table is searched.
uint16_t WebPort(const RM_CHL_CB_S &stChl)
{
    const CFG_IPC_INFO_S &st = stChl.stIpcInfo;
    if (st.u8Protocol == 3)
        return 80;
    // Own-make cameras stored with port 81 or 82 have their page on 80; another stored port, say
    // 8000, is taken as the web port itself.
    if (OwnMake(stChl))
        return (st.u16Port == 81 || st.u16Port == 82) ? 80 : st.u16Port;
    const RM_MAC_WEB_S *pstRow = MacRow(stChl);
    return pstRow != nullptr ? pstRow->u16WebPort : st.u16Port;
}

// A port of 0 in the ability record means none is known, and the standard RTSP port 554 stands in.
uint16_t RtspPort(const RM_CHL_CB_S &stChl)
{
    return stChl.stAbility.u16Port != 0 ? stChl.stAbility.u16Port : 554;
}

uint32_t NicCount()
{
    return DEV_GET_NIC_NUM();
}

/* Interface name of NIC sequence n; the last one is the PPPoE/VPN link. */
std::string NicName(uint32_t n)
{
    // NIC sequences count from 1, while CORE_GetEtnNameByNicNum is given n - 1. With two NICs, 1
    // and 2 are looked up and 3 is "ppp0". If the lookup writes nothing the name stays empty,
    // which DoPortMapping reports as CFG_E_NOREC.
    if (n == NicCount() + 1)
        return "ppp0";
    char szName[CORE_NIC_NAME_LEN] = {};
    CORE_GetEtnNameByNicNum(0, n - 1, szName);
    return szName;
}

/* One iptables run; true on exit status 0. A probe (-L, -C) asks whether
 * a chain or jump exists: its "no" is an answer, not a fault. A tool that
 * could not be run at all has no exit status to report. */
bool Iptables(const std::vector<std::string> &vecArgs, bool bProbe = false)
{
    // Each argument is its own vector element, and the nat table is fixed here, so callers pass
    // only the operation, the chain and the match.
    std::vector<std::string> vecArgv{"iptables", "-t", "nat"};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    int32_t s32Status = 0;
    SYS_RUN_OPT_S stOpt;
    stOpt.bCaptureOutput = true; /* its complaints are ours to log, not the console's */
    const uint32_t u32Ret = SYS_RunWait(vecArgv, &s32Status, &stOpt);
    const char *pszOp = vecArgs.empty() ? "" : vecArgs[0].c_str();
    const char *pszChain = vecArgs.size() > 1 ? vecArgs[1].c_str() : "";
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "iptables %s %s could not be run, err %u", pszOp, pszChain, u32Ret);
        return false;
    }
    // An exit status exists only when the tool ended by itself. After a signal the raw wait status
    // is logged instead, and the run counts as failed.
    if (!WIFEXITED(s32Status) || WEXITSTATUS(s32Status) != 0) {
        RM_LOG(bProbe ? BP_LOG_DETAIL : BP_LOG_ERROR, BP_E_FAILED, "iptables %s %s failed, status %d", pszOp, pszChain,
               WIFEXITED(s32Status) ? WEXITSTATUS(s32Status) : s32Status);
        return false;
    }
    return true;
}

/* The rules of one operation, each its own argument vector. */
std::vector<std::vector<std::string>> Rules(const RM_CHL_CB_S &stChl, uint32_t n, bool bDnat, bool bAdd, uint16_t u16P)
{
    char szAddr[32] = {};
    (void)BP_inet_ntop(&stChl.stIpcInfo.stAddr, szAddr, sizeof(szAddr));
    // iptables deletes a rule by its full specification. Add and delete therefore share this one
    // builder and differ only in -A and -D; a change to one form must reach the other, or rules
    // stay behind in the chain.
    const std::string strNic = NicName(n);
    const bool bOwn = OwnMake(stChl);
    const std::string strOp = bAdd ? "-A" : "-D";
    std::vector<std::pair<uint16_t, uint16_t>> vecPorts; /* external, camera */
    if (bDnat) {
        // An own-make camera on channel index 1 with web port 80 and no reported RTSP port gets
        // 30000 to 80, 30001 to 81 and 30002 to 554. Other makes get the first pair only.
        vecPorts.emplace_back(u16P, WebPort(stChl));
        if (bOwn) {
            vecPorts.emplace_back(static_cast<uint16_t>(u16P + 1), 81);
            vecPorts.emplace_back(static_cast<uint16_t>(u16P + 2), RtspPort(stChl));
        }
    } else {
        // MASQUERADE rules match the camera's port after the destination was rewritten, so the
        // external port is unused and stays 0. Rewriting the source makes the camera answer
        // through the recorder.
        vecPorts.emplace_back(0, bOwn ? 80 : WebPort(stChl));
        if (bOwn) {
            vecPorts.emplace_back(0, 81);
            vecPorts.emplace_back(0, RtspPort(stChl));
        }
    }
    std::vector<std::vector<std::string>> vecRules;
    for (const auto &[u16Ext, u16Cam] : vecPorts) {
        if (bDnat)
            vecRules.push_back({strOp, kChainDnat, "-i", strNic, "-p", "tcp", "--dport", std::to_string(u16Ext), "-j",
                                "DNAT", "--to-destination", std::string(szAddr) + ":" + std::to_string(u16Cam)});
        else
            vecRules.push_back({strOp, kChainMasq, "-d", szAddr, "-p", "tcp", "--dport", std::to_string(u16Cam), "-o",
                                strNic, "-j", "MASQUERADE"});
    }
    return vecRules;
}

/* __RM_DoPortMapping, stLock held. An add that fails takes back the rules
 * it already added. */
uint32_t DoPortMapping(uint32_t n, uint32_t u32Op, RM_CHL_CB_S &stChl)
{
    // The table holds four slots per NIC. An empty one, as before the first RM_PortMappingUpdate,
    // makes every n fall out here as a success with nothing done.
    if (n == 0 || n > stChl.vecPortMap.size() / 4)
        return BP_OK;
    // NIC 1 owns slots 0 to 3, NIC 2 slots 4 to 7.
    uint16_t *pu16Entry = &stChl.vecPortMap[(n - 1) * 4]; /* set, port, sdk port, rtsp port */
    const bool bMapNic = n == stChl.u8MapNic;
    // Index 1 gives 30000, index 2 gives 30010. The step of 10 leaves room for the three
    // consecutive ports an own-make camera takes.
    const uint16_t u16P = static_cast<uint16_t>(29990 + 10 * stChl.Code().u8MappingChlIndex);
    const uint8_t u8Chl = stChl.Code().u8ChlID;
    if (NicName(n).empty()) {
        RM_LOG(BP_LOG_ERROR, CFG_E_NOREC, "Failed to Nic %u name by ex cmd", n);
        return CFG_E_NOREC;
    }
    switch (u32Op) {
    case RM_PM_ADD_DNAT:
    case RM_PM_ADD_MASQ: {
        const bool bDnat = u32Op == RM_PM_ADD_DNAT;
        // Rules already in place, or a NIC of the other kind, count as success. This lets
        // RM_PortMappingUpdate run again for the same camera without appending duplicates, while a
        // mapping that failed earlier is tried once more.
        if (bDnat ? (pu16Entry[0] != 0 || bMapNic) : (stChl.u8MasqSet != 0 || !bMapNic))
            return BP_OK;
        const auto vecAdd = Rules(stChl, n, bDnat, true, u16P);
        const auto vecDel = Rules(stChl, n, bDnat, false, u16P);
        for (size_t i = 0; i < vecAdd.size(); i++) {
            if (Iptables(vecAdd[i]))
                continue;
            RM_LOG(BP_LOG_ERROR, BP_E_FAILED, bDnat ? "[err:%d]Fail to set DNAT port mapping.u8ChlID:%u."
                                                    : "[err:%d]Fail to set MASQUERADE port mapping.u8ChlID:%u.",
                   static_cast<int>(BP_E_FAILED), u8Chl);
            // Rule i was never added, so only those before it are taken back. The entry is still
            // unset, and a later update starts from nothing.
            for (size_t j = 0; j < i; j++)
                (void)Iptables(vecDel[j]);
            return BP_E_FAILED;
        }
        if (bDnat) {
            // Rules returns three rules for own make and one otherwise, so the count tells whether
            // the SDK and RTSP ports were opened.
            const bool bOwn = vecAdd.size() == 3;
            pu16Entry[0] = 1;
            pu16Entry[1] = u16P;
            pu16Entry[2] = bOwn ? static_cast<uint16_t>(u16P + 1) : 0;
            pu16Entry[3] = bOwn ? static_cast<uint16_t>(u16P + 2) : 0;
        } else {
            stChl.u8MasqSet = 1;
        }
        return BP_OK;
    }
    case RM_PM_DEL_DNAT:
    case RM_PM_DEL_MASQ: {
        const bool bDnat = u32Op == RM_PM_DEL_DNAT;
        // Mirror of the add: nothing is run for a mapping that is not marked as set.
        if (bDnat ? (pu16Entry[0] == 0 || bMapNic) : (stChl.u8MasqSet == 0 || !bMapNic))
            return BP_OK;
        /* A failed delete is forgotten: the state is cleared anyway. */
        for (const auto &vecRule : Rules(stChl, n, bDnat, false, bDnat ? pu16Entry[1] : u16P))
            if (!Iptables(vecRule))
                RM_LOG(BP_LOG_ERROR, BP_E_FAILED, bDnat ? "[err:%d]Fail to del DNAT port mapping.u8ChlID:%u."
                                                        : "[err:%d]Fail to del MASQUERADE port mapping.u8ChlID:%u.",
                       static_cast<int>(BP_E_FAILED), u8Chl);
        if (bDnat) {
            pu16Entry[0] = 0;
            // The port slot returns to the camera's own port, the value RM_PortMappingUpdate seeds
            // it with.
            pu16Entry[1] = stChl.stIpcInfo.u16Port;
            pu16Entry[2] = 0;
            pu16Entry[3] = 0;
        } else {
            stChl.u8MasqSet = 0;
        }
        return BP_OK;
    }
    default:
        RM_LOG(BP_LOG_ERROR, BP_E_FAILED, "Unknown mapping type(%d)", static_cast<int>(u32Op));
        return BP_E_FAILED;
    }
}

// Takes down every rule of the channel with stLock held. u8MapNic is cleared only after the loop,
// because both the choice of operation here and the check in DoPortMapping compare against it. The
// table keeps its size.
void DropAll(RM_CHL_CB_S &stChl)
{
    for (uint32_t n = 1; n <= NicCount() + 1; n++) {
        const uint32_t u32Ret = DoPortMapping(n, n == stChl.u8MapNic ? RM_PM_DEL_MASQ : RM_PM_DEL_DNAT, stChl);
        if (u32Ret != BP_OK)
            RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Operate[%d] port mapping failed", static_cast<unsigned long>(u32Ret),
                   static_cast<int>(n));
    }
    stChl.u8MapNic = 0;
}

/* RM_BuildUrl: 64 characters; style 1 adds "/cgi/". */
void BuildUrl(const char *pszAddr, uint32_t u32Port, uint32_t u32Style, char *pszUrl, size_t ulSize)
{
    // Port 80 is the default for http and is left out of the URL.
    if (u32Port == 80)
        snprintf(pszUrl, ulSize, u32Style == 1 ? "http://%s/cgi/" : "http://%s", pszAddr);
    else
        snprintf(pszUrl, ulSize, u32Style == 1 ? "http://%s:%d/cgi/" : "http://%s:%u", pszAddr, u32Port);
}

/* stLock held: how a client reaching the recorder on NIC u32Nic opens the
 * camera's web page. */
void RM_AccessUrl(const RM_CHL_CB_S &stChl, uint32_t u32Nic, const char *pszLocal, char *pszUrl, size_t ulSize)
{
    const bool bOwn = OwnMake(stChl);
    const RM_MAC_WEB_S *pstRow = MacRow(stChl);
    const uint32_t u32Style = bOwn ? 0 : (pstRow != nullptr ? pstRow->u32UrlStyle : kUrlStyleNone);
    // The forwarded address is given only when both NICs are known and differ, such as a client on
    // NIC 2 and a camera behind NIC 1, and the DNAT entry is set. In all other cases the client
    // gets the camera's own address and web port.
    if (u32Nic != 0 && stChl.u8MapNic != 0 && stChl.u8MapNic != u32Nic && u32Nic <= stChl.vecPortMap.size() / 4) {
        const uint16_t *pu16Entry = &stChl.vecPortMap[(u32Nic - 1) * 4];
        if (pu16Entry[0] != 0) {
            if (bOwn)
                snprintf(pszUrl, ulSize, "http://%s:%d/?SDKPort=%d&RTSPPort=%d", pszLocal, pu16Entry[1], pu16Entry[2],
                         pu16Entry[3]);
            else
                BuildUrl(pszLocal, pu16Entry[1], u32Style, pszUrl, ulSize);
            return;
        }
    }
    char szAddr[64] = {};
    (void)BP_inet_ntop(&stChl.stIpcInfo.stAddr, szAddr, sizeof(szAddr));
    BuildUrl(szAddr, WebPort(stChl), u32Style, pszUrl, ulSize);
}

/* __RM_GetLocalNicSeqNumByAddr: the NIC number (1 .. NIC count + 1) that
 * holds a local address, 0 none. */
uint32_t LocalNicSeq(const BP_ADDR_S &stLocal)
{
    // The NIC addresses below are compared as IPv4 text, so another family belongs to no NIC.
    if (stLocal.u16Family != BP_ADDR_FAMILY_IPV4)
        return 0;
    char szLocal[64] = {};
    (void)BP_inet_ntop(&stLocal, szLocal, sizeof(szLocal));
    for (uint32_t n = 1; n <= NicCount(); n++) {
        char szIp[64] = {};
        if (CORE_GetIPByNicNum(n, sizeof(szIp), szIp) == BP_OK && strcmp(szIp, szLocal) == 0)
            return n;
    }
    int32_t s32State = -1;
    char szAddr[CORE_IPV4_TEXT_LEN] = {}, szMask[CORE_IPV4_TEXT_LEN] = {}, szGw[CORE_IPV4_TEXT_LEN] = {};
    // Only state 0 is accepted; starting from -1 keeps a state that was never written from
    // matching.
    if (CORE_GetPPPoEResult(&s32State, szAddr, szMask, szGw) == BP_OK && s32State == 0 && strcmp(szAddr, szLocal) == 0)
        return NicCount() + 1;
    return 0;
}

} // namespace

/* Creates our chains and their jumps (once), and empties them. */
uint32_t RM_PortMappingInit()
{
    /* Without the tool every step fails the same way: say it once. */
    const bool bTool = !SYS_RunResolve("iptables").empty();
    if (!bTool) {
        RM_LOG(BP_LOG_ERROR, BP_E_FILE, "iptables could not be run, err %u", static_cast<unsigned>(BP_E_FILE));
        RM_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to flush port mapping.Error no is %d.", static_cast<int>(BP_E_FAILED));
    }
    // The destination has to be rewritten before routing picks the outgoing NIC and the source
    // after it, hence the two built-in chains.
    for (const auto &[pszChain, pszFrom] : {std::pair{kChainDnat, "PREROUTING"}, {kChainMasq, "POSTROUTING"}}) {
        if (!bTool)
            break;
        // The chain and its jump are probed first, since both may survive an earlier run of the
        // process; a second jump would pass packets through the chain twice.
        if (!Iptables({"-L", pszChain, "-n"}, true))
            (void)Iptables({"-N", pszChain});
        if (!Iptables({"-C", pszFrom, "-j", pszChain}, true))
            (void)Iptables({"-A", pszFrom, "-j", pszChain});
        if (!Iptables({"-F", pszChain}))
            RM_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to flush port mapping.Error no is %d.", static_cast<int>(BP_E_FAILED));
    }
    // The records are reset to match the emptied chains. Otherwise DoPortMapping would take old
    // marks for installed rules and add nothing.
    std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
    for (auto &pstChl : gpstRmMod->stChlList) {
        pstChl->u8MasqSet = 0;
        pstChl->u8MapNic = 0;
        pstChl->vecPortMap.clear();
    }
    return BP_OK;
}

// Brings a channel's rules in line with the NIC that now leads to its camera. It takes stLock
// itself, so the caller must not hold it. On either early failure the existing rules stay as they
// are.
void RM_PortMappingUpdate(const VMP_RES_CODE_S &stCode)
{
    std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
    RM_CHL_CB_S *pstChl = RM_FindChlByResCode(gpstRmMod, &stCode);
    if (pstChl == nullptr) {
        RM_LOG(BP_LOG_ERROR, RM_E_NOT_REGISTERED, "Failed to get RM ipc channel cb");
        return;
    }
    BP_ADDR_S stLocal{};
    if (CORE_GetLocalSockAddrEx(&pstChl->stIpcInfo.stAddr, &stLocal) != BP_OK) {
        RM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get local address by ipc addr:%d.", stCode.u8ChlID);
        return;
    }
    const uint32_t u32Nic = LocalNicSeq(stLocal);
    if (pstChl->vecPortMap.empty()) {
        // One group of four slots per NIC plus one for the PPP link, each with the camera's port
        // in its second slot until a mapping is set.
        pstChl->vecPortMap.assign((NicCount() + 1) * 4, 0);
        for (uint32_t n = 0; n <= NicCount(); n++)
            pstChl->vecPortMap[n * 4 + 1] = pstChl->stIpcInfo.u16Port;
    }
    // The old rules must go while u8MapNic still names the old NIC, and the new number must be
    // stored before the adds, which check it.
    if (u32Nic != pstChl->u8MapNic)
        DropAll(*pstChl);
    pstChl->u8MapNic = static_cast<uint8_t>(u32Nic);
    // No NIC holds the local address: the old rules are gone and the channel stays without
    // forwarding until a later update.
    if (u32Nic == 0)
        return;
    for (uint32_t n = 1; n <= NicCount() + 1; n++) {
        const uint32_t u32Ret = DoPortMapping(n, n == u32Nic ? RM_PM_ADD_MASQ : RM_PM_ADD_DNAT, *pstChl);
        if (u32Ret != BP_OK)
            RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Operate[%d] port mapping failed", static_cast<unsigned long>(u32Ret),
                   static_cast<int>(n));
    }
}

// Must be called before the new body is copied into the record, because the delete rules are
// rebuilt from the old address and port still stored there. The new rules are not added here; that
// takes another RM_PortMappingUpdate.
void RM_PortMappingMod(RM_CHL_CB_S &stChl, const CFG_IPC_INFO_S &stNew)
{
    if (stChl.vecPortMap.empty())
        return;
    const CFG_IPC_INFO_S &stOld = stChl.stIpcInfo;
    if (memcmp(&stOld.stAddr, &stNew.stAddr, sizeof(BP_ADDR_S)) == 0 && stOld.u16Port == stNew.u16Port &&
        stOld.u8Protocol == stNew.u8Protocol)
        return;
    DropAll(stChl);
}

// Clearing the table puts the channel back in the state before its first update, so a repeated
// call does nothing.
void RM_PortMappingDel(RM_CHL_CB_S &stChl)
{
    if (stChl.vecPortMap.empty())
        return;
    DropAll(stChl);
    stChl.vecPortMap.clear();
}

/* 1713: the address under which a client reaches each camera's web page. */
uint32_t RM_ProcQueryIpcAccessList(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_IPC_ACCESSLIST_MSG_S>(pstObj);
    // The opening has already answered or logged the failure. The handler returns BP_OK on its
    // other paths too, as the result travels in the answer.
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    const BP_ADDR_S stLocal = pstMsg->stAddr.Body()->stAddr;
    char szLocal[64] = {};
    (void)BP_inet_ntop(&stLocal, szLocal, sizeof(szLocal));
    const uint32_t u32Nic = LocalNicSeq(stLocal);
    std::vector<VMP_IPC_ACCESS_S> vecAccess;
    {
        // The list is built as copies under the lock; encoding and sending follow after its
        // release, since no message may be sent while it is held.
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        for (const auto &pstChl : gpstRmMod->stChlList) {
            if (pstChl->Code().u8DevType != RM_DEV_TYPE_IPC)
                continue;
            VMP_IPC_ACCESS_S st{};
            st.stResCode = pstChl->Code();
            RM_AccessUrl(*pstChl, u32Nic, szLocal, st.szAccessAddr, sizeof(st.szAccessAddr));
            vecAccess.push_back(st);
        }
    }
    // The count is set before encoding, and the entries are filled in only once encoding has
    // succeeded.
    pstMsg->stAccess.SetCount(static_cast<uint32_t>(vecAccess.size()));
    if (VMP_Encode_Rsp(pstMsg) != BP_OK) {
        RM_SendObjRsp(pstMsg, RM_E_ENCODE);
        return BP_OK;
    }
    for (size_t i = 0; i < vecAccess.size(); i++)
        *pstMsg->stAccess.At(static_cast<uint32_t>(i)) = vecAccess[i];
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}
