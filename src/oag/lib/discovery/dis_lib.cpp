/*
 * Our stand-in for the closed camera discovery library
 * "liboag_onvif_discovery.so". It is a plug-in of the recorder process:
 * it probes through the process's ONVIF client (WS-Discovery on UDP 3702),
 * checks addresses through the process's ARP probe and reads the
 * camera-credential settings, all resolved when the process loads it.
 *
 * Probe types it records: 1 family probe (multicast per NIC), 2 address
 * list (unicast), 6 address range (unicast), 8 scripted records.
 * The script file OAG_DIS_SCRIPT_PATH under the root adds records for
 * tests, one camera a line of key=value words (see ParseScriptLine).
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/oag/lib/discovery/dis_records.h"
#include "src/oag/lib/discovery/dis_scopes.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_net.h"
#include "src/frame/onvif_scopes.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif.h"

#define OAG_DIS_SCRIPT_PATH "/etc/oag_discovery_script"

namespace {

const uint32_t kFamilyWaitMs = 3000;
const uint32_t kRangeWaitMs = 3000;
const uint32_t kRangeMax = 1024;   /* addresses of one range probe */
const uint16_t kDiscoveryPort = 3702;
const uint32_t kArpCheckMs = 50;  /* ARP check of a new address */
const uint32_t kArpAliveMs = 500; /* ARP check that the camera is there */

struct DisState {
    std::mutex mtx;
    uint32_t u32Capacity = 256;
    std::vector<OAG_DIS_DEV_INFO_S> vecDevs;
    OAG_DIS_NVT_INFO_S stNvt = {};
};

DisState &State()
{
    static DisState s;
    return s;
}

struct NicAddr {
    std::string strName;
    uint32_t u32Addr; /* network order */
    uint32_t u32Mask;
};

std::vector<NicAddr> ListNics()
{
    std::vector<NicAddr> vec;
    struct ifaddrs *pstList = nullptr;
    if (getifaddrs(&pstList) != 0)
        return vec;
    for (struct ifaddrs *p = pstList; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET || (p->ifa_flags & IFF_LOOPBACK) ||
            !(p->ifa_flags & IFF_UP))
            continue;
        uint32_t u32Mask = p->ifa_netmask ? reinterpret_cast<sockaddr_in *>(p->ifa_netmask)->sin_addr.s_addr : 0;
        vec.push_back({p->ifa_name, reinterpret_cast<sockaddr_in *>(p->ifa_addr)->sin_addr.s_addr, u32Mask});
    }
    freeifaddrs(pstList);
    return vec;
}

/* NIC number (from 1) of an interface name among the recorder's NICs, 0
 * when it is none of them. */
uint8_t NicNumOf(const std::string &strName)
{
    uint32_t u32Num = CORE_GetDevNicNum(1);
    for (uint32_t i = 0; i < u32Num && i < 255; i++) {
        char szName[64] = {};
        CORE_GetEtnNameByNicNum(0, i, szName);
        if (strName == szName)
            return static_cast<uint8_t>(i + 1);
    }
    return 0;
}

/* The switch-side interface is the last NIC of a device with switch ports. */
bool IsSwitchSide(uint8_t u8NicNum)
{
    return DEV_GET_SWITCH_NUM() > 0 && u8NicNum != 0 && u8NicNum == CORE_GetDevNicNum(1);
}

/* The interface whose subnet holds the address, or nullptr. */
const NicAddr *NicToward(const std::vector<NicAddr> &vecNics, uint32_t u32Addr)
{
    for (const NicAddr &st : vecNics)
        if (st.u32Mask != 0 && (st.u32Addr & st.u32Mask) == (u32Addr & st.u32Mask))
            return &st;
    return nullptr;
}

/* MAC of an address from the kernel's neighbour table. */
bool NeighbourMac(const char *pszIp, uint8_t au8Mac[6])
{
    std::ifstream ifs("/proc/net/arp");
    std::string strLine;
    std::getline(ifs, strLine); /* header */
    while (std::getline(ifs, strLine)) {
        char szIp[64] = {}, szMac[64] = {};
        unsigned uType = 0, uFlags = 0;
        if (sscanf(strLine.c_str(), "%63s 0x%x 0x%x %63s", szIp, &uType, &uFlags, szMac) != 4)
            continue;
        if (strcmp(szIp, pszIp) != 0 || !(uFlags & 0x2))
            continue;
        unsigned a[6];
        if (sscanf(szMac, "%x:%x:%x:%x:%x:%x", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) != 6)
            return false;
        for (int i = 0; i < 6; i++)
            au8Mac[i] = static_cast<uint8_t>(a[i]);
        return true;
    }
    return false;
}

void CopyText(char *pszDst, size_t ulSize, const std::string &str)
{
    (void)snprintf(pszDst, ulSize, "%s", str.c_str());
}

void SetIpv4(BP_ADDR_S &stAddr, uint32_t u32Addr)
{
    stAddr = {};
    stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    memcpy(stAddr.au8Addr, &u32Addr, 4);
}

uint32_t Ipv4Of(const BP_ADDR_S &stAddr)
{
    uint32_t u32 = 0;
    memcpy(&u32, stAddr.au8Addr, 4);
    return u32;
}

std::string TextOf(uint32_t u32Addr)
{
    char sz[INET_ADDRSTRLEN] = {};
    (void)inet_ntop(AF_INET, &u32Addr, sz, sizeof(sz));
    return sz;
}

void FillCred(OAG_DIS_DEV_INFO_S &st)
{
    OAG_MGR_DEF_CRED_S stCred;
    OAG_Mgr_GetDefaultCred(&stCred);
    CopyText(st.szUserName, sizeof(st.szUserName), stCred.szUser);
    CopyText(st.szPasswd, sizeof(st.szPasswd), stCred.szPasswdA);
}

/* One record from a ProbeMatch; false for an answer without a usable
 * device address. */
bool RecordOf(const OAG_ONVIF_PROBE_MATCH_S &stMatch, uint8_t u8ProbeType, const std::vector<NicAddr> &vecNics,
              OAG_DIS_DEV_INFO_S &st)
{
    uint32_t u32Addr = 0;
    uint16_t u16Port = 0;
    if (!DIS_ParseXAddr(stMatch.szXAddrs, &u32Addr, &u16Port))
        return false;
    st = {};
    SetIpv4(st.stAddr, u32Addr);
    st.u16Port = u16Port;
    st.u8ProbeType = u8ProbeType;
    st.u8Protocol = OAG_LINEIN_ONVIF;
    st.u8ChlNum = 1;
    const NicAddr *pstNic = NicToward(vecNics, u32Addr);
    st.bNetConnected = pstNic != nullptr;
    st.u8NicNum = pstNic ? NicNumOf(pstNic->strName) : 0;
    st.u32LeaseMatch = IsSwitchSide(st.u8NicNum);
    std::string strIp = TextOf(u32Addr);
    if (!NeighbourMac(strIp.c_str(), st.au8Mac) && pstNic != nullptr)
        (void)CORE_ArpPing(u32Addr, pstNic->u32Addr, pstNic->strName.c_str(), 200, nullptr, st.au8Mac);
    const std::string strScopes = stMatch.szScopes;
    CopyText(st.szManufacturer, sizeof(st.szManufacturer), DIS_ScopeValue(strScopes, "name"));
    CopyText(st.szText4, sizeof(st.szText4), DIS_ScopeValue(strScopes, "hardware"));
    char szMac[16] = {};
    (void)snprintf(szMac, sizeof(szMac), "%02x%02x%02x%02x%02x%02x", st.au8Mac[0], st.au8Mac[1], st.au8Mac[2],
                   st.au8Mac[3], st.au8Mac[4], st.au8Mac[5]);
    CopyText(st.szSeqNum, sizeof(st.szSeqNum), szMac);
    FillCred(st);
    return true;
}

/* Adds or refreshes a camera (same address and port: the newer wins). */
void Store(const OAG_DIS_DEV_INFO_S &stNew)
{
    DisState &s = State();
    std::lock_guard<std::mutex> lk(s.mtx);
    for (OAG_DIS_DEV_INFO_S &st : s.vecDevs)
        if (Ipv4Of(st.stAddr) == Ipv4Of(stNew.stAddr) && st.u16Port == stNew.u16Port) {
            st = stNew;
            return;
        }
    if (s.vecDevs.size() < s.u32Capacity)
        s.vecDevs.push_back(stNew);
}

/* One probe run; every answer becomes a record of the probe type. */
void ProbeAndStore(const std::vector<std::string> &vecTargets, const char *pszIfAddr, uint32_t u32WaitMs,
                   uint8_t u8ProbeType)
{
    if (vecTargets.empty())
        return;
    std::vector<const char *> vecPtr;
    for (const std::string &str : vecTargets)
        vecPtr.push_back(str.c_str());
    const uint32_t u32Max = std::max<uint32_t>(State().u32Capacity, 1);
    std::vector<OAG_ONVIF_PROBE_MATCH_S> vecMatch(u32Max);
    uint32_t u32Num = 0;
    OAG_ONVIF_PROBE_RUN_S stRun = {vecPtr.data(), static_cast<uint32_t>(vecPtr.size()), kDiscoveryPort, pszIfAddr,
                                   u32WaitMs};
    if (OAG_Onvif_Discovery_ProbeRun(&stRun, vecMatch.data(), u32Max, &u32Num) != 0)
        return;
    const std::vector<NicAddr> vecNics = ListNics();
    for (uint32_t i = 0; i < u32Num; i++) {
        OAG_DIS_DEV_INFO_S st;
        if (RecordOf(vecMatch[i], u8ProbeType, vecNics, st))
            Store(st);
    }
}

/* A script line: "ip=A port=P mac=aa:bb:.. type=T proto=N chl=N kind=N
 * lease=0|1 connected=0|1 mod=0|1 nic=N manufacturer=TEXT seq=TEXT
 * devid=TEXT addr2=A". Unknown words are ignored; a line without ip= is
 * skipped. Texts hold no blanks. */
bool ParseScriptLine(const std::string &strLine, OAG_DIS_DEV_INFO_S &st)
{
    st = {};
    st.u8ProbeType = OAG_DIS_PROBE_SCRIPT;
    st.u8Protocol = OAG_LINEIN_ONVIF;
    st.u8ChlNum = 1;
    st.bNetConnected = 1;
    st.u16Port = 80;
    FillCred(st);
    bool bAddr = false;
    std::istringstream iss(strLine);
    std::string strWord;
    while (iss >> strWord) {
        size_t ulEq = strWord.find('=');
        if (ulEq == std::string::npos)
            continue;
        std::string strKey = strWord.substr(0, ulEq), strVal = strWord.substr(ulEq + 1);
        unsigned long ulVal = strtoul(strVal.c_str(), nullptr, 10);
        struct in_addr stIn = {};
        if (strKey == "ip" && inet_pton(AF_INET, strVal.c_str(), &stIn) == 1) {
            SetIpv4(st.stAddr, stIn.s_addr);
            bAddr = true;
        } else if (strKey == "addr2" && inet_pton(AF_INET, strVal.c_str(), &stIn) == 1) {
            SetIpv4(st.stAddr2, stIn.s_addr);
        } else if (strKey == "port") {
            st.u16Port = static_cast<uint16_t>(ulVal);
        } else if (strKey == "mac") {
            unsigned a[6];
            if (sscanf(strVal.c_str(), "%x:%x:%x:%x:%x:%x", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) == 6)
                for (int i = 0; i < 6; i++)
                    st.au8Mac[i] = static_cast<uint8_t>(a[i]);
        } else if (strKey == "type") {
            st.u8ProbeType = static_cast<uint8_t>(ulVal);
        } else if (strKey == "proto") {
            st.u8Protocol = static_cast<uint8_t>(ulVal);
        } else if (strKey == "chl") {
            st.u8ChlNum = static_cast<uint8_t>(ulVal);
        } else if (strKey == "kind") {
            st.u32CameraKind = static_cast<uint32_t>(ulVal);
        } else if (strKey == "lease") {
            st.u32LeaseMatch = static_cast<uint32_t>(ulVal);
        } else if (strKey == "connected") {
            st.bNetConnected = static_cast<uint32_t>(ulVal);
        } else if (strKey == "mod") {
            st.bModIPCAddr = static_cast<uint32_t>(ulVal);
        } else if (strKey == "nic") {
            st.u8NicNum = static_cast<uint8_t>(ulVal);
        } else if (strKey == "manufacturer") {
            CopyText(st.szManufacturer, sizeof(st.szManufacturer), strVal);
        } else if (strKey == "seq") {
            CopyText(st.szSeqNum, sizeof(st.szSeqNum), strVal);
        } else if (strKey == "devid") {
            CopyText(st.szDevId, sizeof(st.szDevId), strVal);
        } else if (strKey == "text2") {
            CopyText(st.szText2, sizeof(st.szText2), strVal);
        } else if (strKey == "word0") {
            st.u32Word0 = static_cast<uint32_t>(ulVal);
        }
    }
    return bAddr;
}

std::vector<OAG_DIS_DEV_INFO_S> ScriptRecords()
{
    std::vector<OAG_DIS_DEV_INFO_S> vec;
    std::string strPath = SYS_Path(OAG_DIS_SCRIPT_PATH);
    std::ifstream ifs(strPath);
    std::string strLine;
    while (std::getline(ifs, strLine)) {
        OAG_DIS_DEV_INFO_S st;
        if (!strLine.empty() && strLine[0] != '#' && ParseScriptLine(strLine, st))
            vec.push_back(st);
    }
    return vec;
}

/* The camera a change is meant for: by MAC among the found and scripted
 * records. */
[[maybe_unused]] bool FindByMac(const uint8_t au8Mac[6], OAG_DIS_DEV_INFO_S &stOut)
{
    static const uint8_t au8Zero[6] = {};
    if (memcmp(au8Mac, au8Zero, 6) == 0)
        return false;
    {
        DisState &s = State();
        std::lock_guard<std::mutex> lk(s.mtx);
        for (const OAG_DIS_DEV_INFO_S &st : s.vecDevs)
            if (memcmp(st.au8Mac, au8Mac, 6) == 0) {
                stOut = st;
                return true;
            }
    }
    for (const OAG_DIS_DEV_INFO_S &st : ScriptRecords())
        if (memcmp(st.au8Mac, au8Mac, 6) == 0) {
            stOut = st;
            return true;
        }
    return false;
}

/* Prefix length of the change's mask word: a prefix itself (1-32) or a
 * netmask in network order; 24 when neither. */
/* Whether the address is taken by a host other than the camera (ARP on
 * the NIC whose subnet holds it; an address off every local link is not
 * asked). */
[[maybe_unused]] bool AddrTaken(const BP_ADDR_S &stAddr, const uint8_t au8CamMac[6])
{
    const uint32_t u32Addr = Ipv4Of(stAddr);
    const std::vector<NicAddr> vecNics = ListNics();
    const NicAddr *pstNic = NicToward(vecNics, u32Addr);
    if (pstNic == nullptr)
        return false;
    uint8_t au8Mac[6] = {};
    return CORE_ArpPing(u32Addr, pstNic->u32Addr, pstNic->strName.c_str(), kArpCheckMs, au8CamMac, au8Mac) ==
           OAG_DIS_E_ADDR_IN_USE;
}

/* Whether anything answers ARP for a camera on a local link (one routed
 * elsewhere is left to the ONVIF call). */
[[maybe_unused]] bool Answers(uint32_t u32Addr)
{
    const std::vector<NicAddr> vecNics = ListNics();
    const NicAddr *pstNic = NicToward(vecNics, u32Addr);
    if (pstNic == nullptr)
        return true;
    uint8_t au8Mac[6] = {};
    return CORE_ArpPing(u32Addr, pstNic->u32Addr, pstNic->strName.c_str(), kArpAliveMs, nullptr, au8Mac) ==
           OAG_DIS_E_ADDR_IN_USE;
}

[[maybe_unused]] uint32_t PrefixOf(uint32_t u32Mask)
{
    if (u32Mask >= 1 && u32Mask <= 32)
        return u32Mask;
    uint32_t u32Host = ntohl(u32Mask);
    if (u32Host == 0 || ((~u32Host + 1) & ~u32Host) != 0)
        return 24;
    return static_cast<uint32_t>(__builtin_popcount(u32Host));
}

} // namespace

extern "C" {

uint32_t OAG_DRV_Dis_PreInitMulCastPort()
{
    return 0;
}

uint32_t OAG_DRV_Dis_Init(const OAG_SM_DIS_INIT_S *pstInit)
{
    if (pstInit == nullptr)
        return OAG_DIS_E_PARAM;
    DisState &s = State();
    std::lock_guard<std::mutex> lk(s.mtx);
    s.u32Capacity = std::max<uint32_t>(pstInit->u32Capacity, 1);
    s.vecDevs.clear();
    return 0;
}

uint32_t OAG_DRV_Dis_DiscoverByFamily(const OAG_DIS_FAMILY_REQ_S *pstReq)
{
    if (pstReq == nullptr || (pstReq->u8NicNum > 0 && pstReq->pstNicList == nullptr))
        return OAG_DIS_E_PARAM;
    /* One multicast probe out of each NIC asked for (all: every NIC). */
    std::vector<NicAddr> vecNics = ListNics();
    std::vector<std::string> vecIfs;
    if (pstReq->u8NicNum == 0) {
        for (const NicAddr &st : vecNics)
            vecIfs.push_back(TextOf(st.u32Addr));
    } else {
        const auto *pu8Codes = reinterpret_cast<const uint8_t *>(pstReq->pstNicList);
        for (uint8_t i = 0; i < pstReq->u8NicNum; i++) {
            uint8_t u8Nic = pu8Codes[i * 8 + 2]; /* mapping index: the NIC number */
            if (u8Nic == 0)
                continue;
            char szName[64] = {};
            CORE_GetEtnNameByNicNum(0, u8Nic - 1u, szName);
            for (const NicAddr &st : vecNics)
                if (st.strName == szName)
                    vecIfs.push_back(TextOf(st.u32Addr));
        }
    }
    for (const std::string &strIf : vecIfs)
        ProbeAndStore({"239.255.255.250"}, strIf.c_str(), kFamilyWaitMs, OAG_DIS_PROBE_ONVIF);
    return 0;
}

uint32_t OAG_DRV_Dis_DiscoverByIP(const OAG_DIS_IP_REQ_S *pstReq)
{
    if (pstReq == nullptr || pstReq->stStart.u16Family != BP_ADDR_FAMILY_IPV4 ||
        pstReq->stEnd.u16Family != BP_ADDR_FAMILY_IPV4)
        return OAG_DIS_E_PARAM;
    uint32_t u32First = ntohl(Ipv4Of(pstReq->stStart)), u32Last = ntohl(Ipv4Of(pstReq->stEnd));
    if (u32Last < u32First || u32Last - u32First >= kRangeMax)
        return OAG_DIS_E_PARAM;
    std::vector<std::string> vecTargets;
    for (uint32_t u = u32First; u <= u32Last; u++)
        vecTargets.push_back(TextOf(htonl(u)));
    ProbeAndStore(vecTargets, nullptr, kRangeWaitMs, OAG_DIS_PROBE_RANGE);
    return 0;
}

uint32_t OAG_DRV_Dis_DiscoverBySpecifyIP(const OAG_DIS_SPECIFY_REQ_S *pstReq)
{
    if (pstReq == nullptr || (pstReq->u32Num > 0 && pstReq->pstAddrs == nullptr))
        return OAG_DIS_E_PARAM;
    std::vector<std::string> vecTargets;
    for (uint32_t i = 0; i < pstReq->u32Num; i++)
        if (pstReq->pstAddrs[i].u16Family == BP_ADDR_FAMILY_IPV4)
            vecTargets.push_back(TextOf(Ipv4Of(pstReq->pstAddrs[i])));
    /* The probe time in seconds, 0 standing for 256 (the byte of the
     * largest time allowed); the run ends early once every address
     * answered. */
    const uint32_t u32Sec = pstReq->u8ProbeTime == 0 ? 256u : pstReq->u8ProbeTime;
    ProbeAndStore(vecTargets, nullptr, u32Sec * 1000u, OAG_DIS_PROBE_SPECIFY);
    return 0;
}

uint32_t OAG_DRV_Dis_GetOnvifDev(OAG_DIS_MATCH_REQ_S *pstReq)
{
    if (pstReq == nullptr || pstReq->pstDevs == nullptr)
        return OAG_DIS_E_PARAM;
    std::vector<OAG_DIS_DEV_INFO_S> vecAll;
    {
        DisState &s = State();
        std::lock_guard<std::mutex> lk(s.mtx);
        vecAll = s.vecDevs;
        if (pstReq->u16Num > s.u32Capacity)
            return OAG_DIS_E_PARAM;
    }
    for (const OAG_DIS_DEV_INFO_S &st : ScriptRecords())
        vecAll.push_back(st);
    uint32_t u32Num = pstReq->u16Num;
    const uint32_t u32Cap = State().u32Capacity;
    for (const OAG_DIS_DEV_INFO_S &st : vecAll) {
        if (u32Num >= u32Cap)
            break;
        if (st.u8ProbeType >= 32 || !(pstReq->u32Mask & (1u << st.u8ProbeType)))
            continue;
        pstReq->pstDevs[u32Num++] = st;
    }
    pstReq->u16Num = static_cast<uint16_t>(u32Num);
    return 0;
}

uint32_t OAG_DRV_Dis_Free()
{
    return 0;
}

uint32_t OAG_DRV_Dis_ClearDevInfo()
{
    DisState &s = State();
    std::lock_guard<std::mutex> lk(s.mtx);
    s.vecDevs.clear();
    return 0;
}

uint32_t OAG_DRV_Dis_SetNvtInfo(const OAG_DIS_NVT_INFO_S *pstInfo)
{
    if (pstInfo == nullptr)
        return OAG_DIS_E_PARAM;
    DisState &s = State();
    std::lock_guard<std::mutex> lk(s.mtx);
    s.stNvt = *pstInfo;
    return 0;
}

#ifndef OAG_DIS_WITHOUT_SET_ADDR
uint32_t OAG_DRV_Dis_SetIpcAddr(const OAG_DIS_MOD_ADDR_S *pstModAddr)
{
    if (pstModAddr == nullptr || pstModAddr->stNewAddr.u16Family != BP_ADDR_FAMILY_IPV4)
        return OAG_DIS_E_PARAM;
    /* Another host answering ARP for the new address: refused. */
    if (AddrTaken(pstModAddr->stNewAddr, pstModAddr->au8Mac))
        return OAG_DIS_E_ADDR_IN_USE;
    OAG_DIS_DEV_INFO_S stCam;
    if (!FindByMac(pstModAddr->au8Mac, stCam)) {
        OAG_LOG(BP_LOG_ERROR, OAG_DIS_E_GENERAL, "No probed camera with that MAC.");
        return OAG_DIS_E_GENERAL;
    }
    if (stCam.u8Protocol != OAG_LINEIN_ONVIF)
        return OAG_DIS_E_GENERAL;
    if (!Answers(Ipv4Of(stCam.stAddr)))
        return OAG_DIS_E_TIMEOUT;
    const std::string strCur = TextOf(Ipv4Of(stCam.stAddr));
    char szUrl[128] = {};
    uint16_t u16Port = pstModAddr->u16Port != 0 ? pstModAddr->u16Port : stCam.u16Port;
    (void)snprintf(szUrl, sizeof(szUrl), "http://%s:%u/onvif/device_service", strCur.c_str(), u16Port);
    OAG_ONVIF_NET_CFG_S stCfg = {};
    CopyText(stCfg.szIPv4, sizeof(stCfg.szIPv4), TextOf(Ipv4Of(pstModAddr->stNewAddr)));
    if (pstModAddr->stAddr2.u16Family == BP_ADDR_FAMILY_IPV4 && Ipv4Of(pstModAddr->stAddr2) != 0)
        CopyText(stCfg.szGateway, sizeof(stCfg.szGateway), TextOf(Ipv4Of(pstModAddr->stAddr2)));
    stCfg.u32PrefixLen = PrefixOf(pstModAddr->u32Netmask);
    char szUser[sizeof(pstModAddr->szUserName) + 1] = {}, szPasswd[sizeof(pstModAddr->szPasswd) + 1] = {};
    memcpy(szUser, pstModAddr->szUserName, sizeof(pstModAddr->szUserName));
    memcpy(szPasswd, pstModAddr->szPasswd, sizeof(pstModAddr->szPasswd));
    uint32_t u32Ret = OAG_Onvif_Devicemgmt_SetNetworkInterfaces(szUrl, szUser, szPasswd, strCur.c_str(), &stCfg);
    if (u32Ret == OAG_ERR_SOAP_NO_ROUTE || u32Ret == OAG_ERR_SOAP_TIMEOUT)
        return OAG_DIS_E_TIMEOUT;
    if (u32Ret != 0)
        return u32Ret;
    /* The camera moves: keep the record at its new place. */
    DisState &s = State();
    std::lock_guard<std::mutex> lk(s.mtx);
    for (OAG_DIS_DEV_INFO_S &st : s.vecDevs)
        if (memcmp(st.au8Mac, pstModAddr->au8Mac, 6) == 0)
            st.stAddr = pstModAddr->stNewAddr;
    return 0;
}
#endif

} // extern "C"
