/*
 * Device service: network interfaces, default gateway and DNS. Nothing is
 * kept here: "net" owns every setting and applies every change.
 */
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/frame/core_net.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media_internal.h"
#include "src/ons/ons_pub.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_net.h"

namespace {

// The u16Family value that IsIpv4 looks for. Parsing uses the platform's own BP_ADDR_FAMILY_IPV4
// instead.
constexpr uint16_t kFamilyIpv4 = 2;

/* The NIC settings as "net" reports them and takes them back. */
struct ONS_DEVICE_NIC_INFO_S {
    // The channel number "net" reported for the NIC itself; SetNicInfo sends it back as the single
    // NIC's channel, separate from the resource code used for the query.
    uint8_t u8NicIndex;
    // The raw link code, which is also the index into the table in NicLink. The set handlers
    // return it unchanged.
    uint8_t u8LinkMode;
    uint8_t au8Mac[6];
    // Travels in the message field u32LinkSet, in both directions.
    uint32_t u32Mtu;
    // Says whether stIPv4 came with the reply. When false, stIPv4 stays zeroed and SetNicInfo
    // leaves the IPv4 part out of its message.
    bool bHasIPv4;
    // Its u32Mask holds a prefix length such as 24, not a bit mask: the handlers copy it straight
    // to and from PrefixLength.
    VMP_NIC_ADDR_S stIPv4;
    bool bHasIPv6;
    VMP_NIC_ADDR_S stIPv6;
};

/* Creates and encodes an inner request (user "admin" when asked): nullptr
 * on failure. */
template <class T>
VMP_OBJ_PTR<T> NewReq(T *pstRaw, bool bAdmin)
{
    // Takes ownership at once, so pstRaw is released on each way out. A null pstRaw is allowed and
    // returned as null, which lets callers pass the result of a create function without testing
    // it.
    VMP_OBJ_PTR<T> pstObj(pstRaw);
    if (pstObj == nullptr)
        return pstObj;
    // Encoding comes before the message bodies are used: the log part below and the callers'
    // fields are written through Body() afterwards. Optional parts must therefore be marked
    // present before this function is called, as SetNicInfo and __tds__SetDNS do.
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to encode request message.");
        // The message data is freed by hand and the pointer cleared, so that nothing can reach the
        // freed data through the object while it is being destroyed.
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        return nullptr;
    }
    VMP_USER_LOG_INFO_S *pstLog = pstObj->stUserLog.Body();
    pstLog->u32LoginID = ONS_INNER_LOGIN_ID;
    if (bAdmin)
        memcpy(pstLog->szUserName, "admin", 5);
    return pstObj;
}

/* The NIC list of "net": 0 or the failing step's code. */
uint32_t GetNetCap(std::vector<VMP_RES_CODE_S> *pvecNics)
{
    auto pstObj = NewReq(VMP_CreateQueryNetCapacityMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), false);
    if (pstObj == nullptr)
        return BP_E_GENERAL;
    // Declared after pstObj and thus destroyed before it, which matters because the guard holds a
    // plain pointer to that object. The same order is kept wherever a message is sent.
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_VMP_SendSync(pstObj.get(), VMP_MSG_QUERY_NET_CAPACITY, "net");
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send get nic num message Ret:%u.", u32Ret);
        return u32Ret;
    }
    // The caller's list is replaced only after a successful reply; on failure it keeps what it
    // held.
    pvecNics->clear();
    for (uint32_t i = 0; i < pstObj->stNics.Count(); i++)
        pvecNics->push_back(*pstObj->stNics.At(i));
    return 0;
}

// A copy of the parts of the network reply that are needed later, so that callers do not depend on
// the message object, which ends with GetNetworkInfo.
struct NET_SETTINGS_S {
    // Kept because __tds__SetDNS has to send the same resource code back with its change.
    VMP_RES_CODE_S stResCode;
    bool bHasDns;
    VMP_DNS_S stDns;
    // Stays 0 when the reply has no work mode. GetNetworkResType rejects 0, while the DNS handlers
    // do not use the field.
    uint32_t u32WorkMode;
};

// Asks "net" for the device-wide settings and copies them out. The output is reset only after the
// query succeeded, so the optional parts are either from this reply or zero.
uint32_t GetNetworkInfo(NET_SETTINGS_S *pstOut)
{
    auto pstObj = NewReq(VMP_CreateQueryDevNetworkMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), false);
    if (pstObj == nullptr)
        return BP_E_GENERAL;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_VMP_SendSync(pstObj.get(), VMP_MSG_QUERY_DEV_NETWORK, "net");
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send get network message Ret:%u.", u32Ret);
        return u32Ret;
    }
    *pstOut = NET_SETTINGS_S{};
    pstOut->stResCode = *pstObj->stResCode.Body();
    if (pstObj->stDns.Body() != nullptr) {
        pstOut->bHasDns = true;
        pstOut->stDns = *pstObj->stDns.Body();
    }
    // The mode is taken from the first byte of the body and widened, so u32WorkMode ranges from 0
    // to 255.
    if (pstObj->stNetMode.Body() != nullptr)
        pstOut->u32WorkMode = *reinterpret_cast<const uint8_t *>(pstObj->stNetMode.Body());
    return 0;
}

/* The resource type of the working interfaces of the network work mode. */
uint32_t GetNetworkResType(uint8_t *pu8Type)
{
    NET_SETTINGS_S stNet{};
    const uint32_t u32Ret = GetNetworkInfo(&stNet);
    if (u32Ret != 0)
        return u32Ret;
    // Example: work mode 2 gives resource type 15, and WorkingNics then keeps only the interfaces
    // of that type. Other modes, 0 included, give 326 and leave *pu8Type alone.
    switch (stNet.u32WorkMode) {
    case 1: *pu8Type = 12; return 0;
    case 2: *pu8Type = 15; return 0;
    case 4: *pu8Type = 14; return 0;
    default:
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Net work mode:[%u] is invalid.", stNet.u32WorkMode);
        return 326;
    }
}

/* The working interfaces in list order: 0 or 326. */
uint32_t WorkingNics(std::vector<VMP_RES_CODE_S> *pvecOut)
{
    // Needs two queries: the full interface list, then the work mode that tells which type in it
    // counts. Either failure becomes 326, with the original code kept in the log.
    std::vector<VMP_RES_CODE_S> vecAll;
    uint32_t u32Ret = GetNetCap(&vecAll);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Get net cap failed Ret:%u.", u32Ret);
        return 326;
    }
    uint8_t u8Type = 0;
    u32Ret = GetNetworkResType(&u8Type);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Get net info failed Ret:%u.", u32Ret);
        return 326;
    }
    pvecOut->clear();
    // Filtering keeps the order of "net", on which __tds__SetNetworkDefaultGateway relies when it
    // deals out addresses. No match gives an empty list and still 0, so a caller that needs an
    // interface must test for it.
    for (const VMP_RES_CODE_S &stNic : vecAll)
        if (stNic.u8ResType == u8Type)
            pvecOut->push_back(stNic);
    return 0;
}

// Reads one interface into plain values. Together with SetNicInfo it forms a read, change and
// write back cycle: the set message carries whole blocks, so a caller starts from this result and
// alters just the fields it was asked to.
uint32_t GetNicInfo(const VMP_RES_CODE_S &stNic, ONS_DEVICE_NIC_INFO_S *pstOut)
{
    auto pstObj = NewReq(VMP_CreateQueryNicInfoMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), false);
    if (pstObj == nullptr)
        return BP_E_GENERAL;
    *pstObj->stResCode.Body() = stNic;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_VMP_SendSync(pstObj.get(), VMP_MSG_QUERY_NIC_INFO, "net");
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send get nic info message Ret:%u.", u32Ret);
        return u32Ret;
    }
    *pstOut = ONS_DEVICE_NIC_INFO_S{};
    // The single NIC's code is preferred, with the general NIC code as the fallback when the reply
    // has none.
    const VMP_RES_CODE_S *pstIndex =
        pstObj->stSingleNic.Body() != nullptr ? pstObj->stSingleNic.Body() : pstObj->stNic.Body();
    pstOut->u8NicIndex = pstIndex->u8ChlID;
    // Without a link block the mode, MAC and MTU stay 0 from the reset above.
    if (const VMP_NIC_LINK_INFO_S *pstLink = pstObj->stLinkInfo.Body(); pstLink != nullptr) {
        pstOut->u8LinkMode = pstLink->u8LinkSet;
        memcpy(pstOut->au8Mac, pstLink->au8Mac, sizeof(pstOut->au8Mac));
        pstOut->u32Mtu = pstLink->u32LinkSet;
    }
    if (pstObj->stIpv4.Body() != nullptr) {
        pstOut->bHasIPv4 = true;
        pstOut->stIPv4 = *pstObj->stIpv4.Body();
    }
    if (pstObj->stIpv6.Body() != nullptr) {
        pstOut->bHasIPv6 = true;
        pstOut->stIPv6 = *pstObj->stIpv6.Body();
    }
    return 0;
}

// Writes a complete interface configuration back to "net". Pass an stInfo that came from
// GetNicInfo for the same stNic: link mode, MAC and MTU are sent in every case, so a freshly
// zeroed structure would send zeros for them.
uint32_t SetNicInfo(const VMP_RES_CODE_S &stNic, const ONS_DEVICE_NIC_INFO_S &stInfo)
{
    VMP_OBJ_PTR<VMP_SET_NIC_INFO_MSG_S> pstObj(VMP_CreateSetNicInfoMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_GENERAL;
    // The present marks have to be set on the bare object, before NewReq encodes it; the bodies
    // are filled afterwards. An address family the interface did not report is marked absent and
    // so is not sent.
    pstObj->stSingleNic.u32Present = 1;
    pstObj->stLinkInfo.u32Present = 1;
    pstObj->stIpv4.u32Present = stInfo.bHasIPv4 ? 1 : 0;
    pstObj->stIpv6.u32Present = stInfo.bHasIPv6 ? 1 : 0;
    // Ownership passes to NewReq, which destroys the object itself if encoding fails. From here on
    // pstObj is empty and pstReq has to be used.
    auto pstReq = NewReq(pstObj.release(), true);
    if (pstReq == nullptr)
        return BP_E_GENERAL;
    *pstReq->stResCode.Body() = stNic;
    // A copy of the resource code in which only the channel is exchanged for the index "net"
    // reported, so the other fields still match stNic.
    VMP_RES_CODE_S stIndex = stNic;
    stIndex.u8ChlID = stInfo.u8NicIndex;
    *pstReq->stSingleNic.Body() = stIndex;
    VMP_NIC_LINK_INFO_S *pstLink = pstReq->stLinkInfo.Body();
    pstLink->u8LinkSet = stInfo.u8LinkMode;
    memcpy(pstLink->au8Mac, stInfo.au8Mac, sizeof(pstLink->au8Mac));
    // The counterpart of GetNicInfo, which reads the MTU from this same field.
    pstLink->u32LinkSet = stInfo.u32Mtu;
    if (stInfo.bHasIPv4)
        *pstReq->stIpv4.Body() = stInfo.stIPv4;
    if (stInfo.bHasIPv6)
        *pstReq->stIpv6.Body() = stInfo.stIPv6;
    const ONS_RSP_GUARD_S stGuard{pstReq.get()};
    const uint32_t u32Ret = ONS_VMP_SendSync(pstReq.get(), VMP_MSG_SET_NIC_INFO, "net");
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send set nic info message Ret:%u.", u32Ret);
    return u32Ret;
}

/* Interface name of a NIC number (from 1): false when none is stored. */
bool NicName(uint8_t u8ChlId, char (&szName)[33])
{
    // Number 0 has no stored name, and subtracting 1 from it would wrap to 255 in the 8-bit index
    // below.
    if (u8ChlId == 0)
        return false;
    CFG_NIC_NAME_S stName{};
    // NIC numbers count from 1 and the stored names from 0, so NIC 1 reads entry 0.
    stName.u8NicIdx = static_cast<uint8_t>(u8ChlId - 1);
    if (Cfg_Get(CFG_NIC_NAME_CMD, &stName) != 0 || stName.szName[0] == '\0')
        return false;
    memcpy(szName, stName.szName, sizeof(stName.szName));
    // Ends the text even if the stored name uses its whole field.
    szName[32] = '\0';
    return true;
}

// Formats an address into the caller's buffer and returns that buffer, so the text lives only as
// long as the buffer does. The callers that put it into an answer copy it first.
const char *AddrText(const BP_ADDR_S &stAddr, char *pszBuf, size_t ulSize)
{
    // Ends the buffer before the conversion, whose result is ignored, so there is a valid empty
    // string if nothing gets written.
    pszBuf[0] = '\0';
    (void)BP_inet_ntop(&stAddr, pszBuf, ulSize);
    return pszBuf;
}

// False for a zeroed address as well, because its family is 0. The gateway handlers use this to
// pass over interfaces that reported no IPv4 block.
bool IsIpv4(const BP_ADDR_S &stAddr)
{
    return stAddr.u16Family == kFamilyIpv4;
}

// Gives no sign of a text that cannot be parsed, so check it with ONS_PUB_VerifyIP first, as the
// set handlers do.
BP_ADDR_S Ipv4Of(const char *pszText)
{
    BP_ADDR_S stAddr{};
    (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszText, &stAddr);
    return stAddr;
}

/* Link settings of a NIC's link-mode code (0 automatic, then 10, 100 and
 * 1000 Mbit/s full and half duplex); both the set and the running settings
 * show it. nullptr without memory. */
struct tt__NetworkInterfaceLink *NicLink(uint8_t u8Mode)
{
    struct LINK_MODE_S {
        bool bAuto;
        int s32Speed;
        const char *pszDuplex;
    };
    // The position is the link code, so the order must not change: code 3 gives 100 full duplex,
    // code 6 gives 1000 half duplex. Code 0 is reported as automatic together with speed 100 and
    // full duplex.
    static constexpr LINK_MODE_S kModes[] = {
        {true, 100, "Full"}, {false, 10, "Full"},   {false, 10, "Half"},  {false, 100, "Full"},
        {false, 100, "Half"}, {false, 1000, "Full"}, {false, 1000, "Half"},
    };
    // Used for codes of 7 and above: not automatic, speed 0, full duplex. The unknown code is
    // logged and the interface is still listed.
    LINK_MODE_S stMode{false, 0, "Full"};
    if (u8Mode < sizeof(kModes) / sizeof(kModes[0]))
        stMode = kModes[u8Mode];
    else
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "NicType:[%u] is error", u8Mode);
    auto *pstLink = static_cast<struct tt__NetworkInterfaceLink *>(
        ONS_PUB_SoapMallocZero(sizeof(struct tt__NetworkInterfaceLink)));
    /* Two copies: one element shared twice would go out as a reference. */
    auto *pastSet = static_cast<struct tt__NetworkInterfaceConnectionSetting *>(
        ONS_PUB_SoapMallocZero(2 * sizeof(struct tt__NetworkInterfaceConnectionSetting)));
    if (pstLink == nullptr || pastSet == nullptr)
        return nullptr;
    for (int i = 0; i < 2; i++) {
        pastSet[i].AutoNegotiation = stMode.bAuto ? true_ : false_;
        pastSet[i].Speed = stMode.s32Speed;
        // Copied once per element, so the two settings do not share the text either.
        pastSet[i].Duplex = ONS_PUB_SoapStrdup(stMode.pszDuplex);
    }
    pstLink->AdminSettings = &pastSet[0];
    pstLink->OperSettings = &pastSet[1];
    pstLink->InterfaceType = 6;
    return pstLink;
}

/* The configuration of a disabled IPv4 part: no address, no DHCP (the
 * element is required, an empty one would not be valid). */
struct tt__IPv4Configuration *NoIpv4Config()
{
    auto *pstCfg = static_cast<struct tt__IPv4Configuration *>(
        ONS_PUB_SoapMallocZero(sizeof(struct tt__IPv4Configuration)));
    // A failed allocation is passed on as nullptr; NetInterfaceCpy catches it with the test in its
    // last line.
    if (pstCfg != nullptr)
        pstCfg->DHCP = false_;
    return pstCfg;
}

/* One interface of the answer: 0 or 326. */
uint32_t NetInterfaceCpy(const VMP_RES_CODE_S &stNic, struct tt__NetworkInterface *pstOut)
{
    ONS_DEVICE_NIC_INFO_S stInfo{};
    char szName[33] = {};
    // The conditions run left to right, so number 0 is refused before a query is sent, and the
    // name is read only for an interface that "net" could describe.
    if (stNic.u8ChlID == 0 || GetNicInfo(stNic, &stInfo) != 0 || !NicName(stNic.u8ChlID, szName))
        return 326;
    auto *pstInfo = static_cast<struct tt__NetworkInterfaceInfo *>(
        ONS_PUB_SoapMallocZero(sizeof(struct tt__NetworkInterfaceInfo)));
    auto *ps32Mtu = static_cast<int *>(ONS_PUB_SoapMallocZero(sizeof(int)));
    auto *pstIpv4 = static_cast<struct tt__IPv4NetworkInterface *>(
        ONS_PUB_SoapMallocZero(sizeof(struct tt__IPv4NetworkInterface)));
    if (pstInfo == nullptr || ps32Mtu == nullptr || pstIpv4 == nullptr)
        return 326;
    // Six pairs of hex digits, five colons and the end mark: 12 + 5 + 1 = 18.
    char szMac[18];
    snprintf(szMac, sizeof(szMac), "%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", stInfo.au8Mac[0], stInfo.au8Mac[1],
             stInfo.au8Mac[2], stInfo.au8Mac[3], stInfo.au8Mac[4], stInfo.au8Mac[5]);
    // The interface name doubles as the token. __tds__SetNetworkInterfaces finds the NIC again
    // from the number after the last 'h', so "eth0" leads back to NIC 1.
    pstOut->token = ONS_PUB_SoapStrdup(szName);
    pstOut->Enabled = true_;
    pstInfo->Name = ONS_PUB_SoapStrdup(szName);
    pstInfo->HwAddress = ONS_PUB_SoapStrdup(szMac);
    *ps32Mtu = static_cast<int>(stInfo.u32Mtu);
    pstInfo->MTU = ps32Mtu;
    pstOut->Info = pstInfo;
    pstOut->Link = NicLink(stInfo.u8LinkMode);
    auto *pstIpv6 = static_cast<struct tt__IPv6NetworkInterface *>(
        ONS_PUB_SoapMallocZero(sizeof(struct tt__IPv6NetworkInterface)));
    if (pstOut->Link == nullptr || pstIpv6 == nullptr)
        return 326;
    // Both family parts are attached in each case, and IPv6 starts as disabled; the branches below
    // then decide which one is enabled.
    pstOut->IPv4 = pstIpv4;
    pstOut->IPv6 = pstIpv6;
    pstIpv6->Enabled = false_;
    // IPv4 wins: an interface with both families is reported with its IPv4 address and with IPv6
    // disabled. The IPv6 branch is reached only when there is no IPv4 block.
    if (stInfo.bHasIPv4) {
        auto *pstCfg = static_cast<struct tt__IPv4Configuration *>(
            ONS_PUB_SoapMallocZero(sizeof(struct tt__IPv4Configuration)));
        auto *pstAddr = static_cast<struct tt__PrefixedIPv4Address *>(
            ONS_PUB_SoapMallocZero(sizeof(struct tt__PrefixedIPv4Address)));
        if (pstCfg == nullptr || pstAddr == nullptr)
            return 326;
        char szAddr[64];
        // The copy is needed because szAddr ends with this block, while the answer is written out
        // later.
        pstAddr->Address = ONS_PUB_SoapStrdup(AddrText(stInfo.stIPv4.stAddr, szAddr, sizeof(szAddr)));
        pstAddr->PrefixLength = static_cast<int>(stInfo.stIPv4.u32Mask);
        pstCfg->__sizeManual = 1;
        pstCfg->Manual = pstAddr;
        pstCfg->DHCP = false_;
        pstIpv4->Enabled = true_;
        pstIpv4->Config = pstCfg;
    } else if (stInfo.bHasIPv6) {
        pstIpv4->Enabled = false_;
        // The result is not tested here but in the return statement, which serves all three
        // branches.
        pstIpv4->Config = NoIpv4Config();
        auto *pstCfg = static_cast<struct tt__IPv6Configuration *>(
            ONS_PUB_SoapMallocZero(sizeof(struct tt__IPv6Configuration)));
        auto *pstAddr = static_cast<struct tt__PrefixedIPv6Address *>(
            ONS_PUB_SoapMallocZero(sizeof(struct tt__PrefixedIPv6Address)));
        if (pstCfg == nullptr || pstAddr == nullptr)
            return 326;
        char szAddr[64];
        pstAddr->Address = ONS_PUB_SoapStrdup(AddrText(stInfo.stIPv6.stAddr, szAddr, sizeof(szAddr)));
        pstAddr->PrefixLength = static_cast<int>(stInfo.stIPv6.u32Mask);
        // DHCP is a text in the IPv6 configuration but a boolean in the IPv4 one, hence the
        // different assignments.
        pstCfg->DHCP = ONS_PUB_SoapStrdup("Off");
        pstCfg->__sizeManual = 1;
        pstCfg->Manual = pstAddr;
        pstIpv6->Enabled = true_;
        pstIpv6->Config = pstCfg;
    } else {
        pstIpv4->Enabled = false_;
        pstIpv4->Config = NoIpv4Config();
    }
    return pstIpv4->Config != nullptr ? 0 : 326;
}

} // namespace

extern "C" {

// Lists the working interfaces, one element for each NIC of WorkingNics. A device without a
// working interface is answered with a fault and not with an empty list.
int __tds__GetNetworkInterfaces(struct soap *pstSoap, struct _tds__GetNetworkInterfaces *pstReq,
                                struct _tds__GetNetworkInterfacesResponse *pstRsp)
{
    // ONS_PUB_Verify takes no argument, so the global has to hold the request before the call. The
    // other handlers of this service keep the same order.
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(320);
    std::vector<VMP_RES_CODE_S> vecNics;
    if (WorkingNics(&vecNics) != 0)
        return ONS_ProcessResult(326);
    if (vecNics.empty()) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Can not find nic.");
        return ONS_ProcessResult(326);
    }
    auto *pstIfs = static_cast<struct tt__NetworkInterface *>(
        ONS_PUB_SoapMallocZero(sizeof(struct tt__NetworkInterface) * vecNics.size()));
    if (pstIfs == nullptr)
        return ONS_ProcessResult(326);
    for (size_t i = 0; i < vecNics.size(); i++) {
        // One interface that cannot be read fails the whole request. The response is set only
        // after the loop, so it never shows a list that is partly filled.
        const uint32_t u32Ret = NetInterfaceCpy(vecNics[i], &pstIfs[i]);
        if (u32Ret != 0) {
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to _ONS_DEVICE_NetInterfaceCpy. err = %d", u32Ret);
            return ONS_ProcessResult(326);
        }
    }
    pstRsp->__sizeNetworkInterfaces = static_cast<int>(vecNics.size());
    pstRsp->NetworkInterfaces = pstIfs;
    return SOAP_OK;
}

// Changes MTU, IPv4 address and gateway of one interface. The values are checked and merged into a
// copy of the current settings, and a single message at the end applies them, so a rejected value
// leaves the interface as it was.
int __tds__SetNetworkInterfaces(struct soap *pstSoap, struct _tds__SetNetworkInterfaces *pstReq,
                                struct _tds__SetNetworkInterfacesResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->InterfaceToken == nullptr ||
        pstReq->NetworkInterface == nullptr)
        return ONS_ProcessResult(320);
    const char *pszToken = pstReq->InterfaceToken;
    // The last 'h' is searched because the names have the form "eth" and a number: for "eth2" the
    // parse starts at "2" and gives 2, which stands for NIC 3.
    const char *pszH = strrchr(pszToken, 'h');
    char *pszEnd = nullptr;
    const unsigned long ulNum = pszH == nullptr ? 0 : strtoul(pszH + 1, &pszEnd, 10);
    // Refuses tokens without an 'h' or without digits after it. The limit 254 keeps ulNum + 1
    // within the 8-bit channel number it is compared with.
    if (pszH == nullptr || pszEnd == pszH + 1 || ulNum > 254) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Trans ethrnet Wrong,token is %s", pszToken);
        return ONS_ProcessResult(257);
    }
    std::vector<VMP_RES_CODE_S> vecNics;
    if (WorkingNics(&vecNics) != 0)
        return ONS_ProcessResult(326);
    // Points into vecNics, so the vector must stay unchanged until SetNicInfo has used it.
    const VMP_RES_CODE_S *pstNic = nullptr;
    for (const VMP_RES_CODE_S &stNic : vecNics)
        if (stNic.u8ChlID == ulNum + 1) {
            pstNic = &stNic;
            break;
        }
    if (pstNic == nullptr)
        return ONS_ProcessResult(257);
    ONS_DEVICE_NIC_INFO_S stInfo{};
    if (GetNicInfo(*pstNic, &stInfo) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "GetNicInfo Wrong,token is %s", pszToken);
        return ONS_ProcessResult(326);
    }
    const struct tt__NetworkInterfaceSetConfiguration *pstSet = pstReq->NetworkInterface;
    // Switching an interface off is not supported. A missing Enabled element means no change and
    // passes, as does true.
    if (pstSet->Enabled != nullptr && *pstSet->Enabled == false_)
        return ONS_ProcessResult(325);
    // Both limits are allowed values. Without an MTU element the value read from "net" is written
    // back.
    if (pstSet->MTU != nullptr) {
        if (*pstSet->MTU < 1280 || *pstSet->MTU > 1500) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "MTU:[%d] is invalid.", *pstSet->MTU);
            return ONS_ProcessResult(258);
        }
        stInfo.u32Mtu = static_cast<uint32_t>(*pstSet->MTU);
    }
    // Stays nullptr when the request brings no new address; the gateway check below then falls
    // back to the current one. Only the first manual address is used.
    const char *pszNewIp = nullptr;
    if (pstSet->IPv4 != nullptr && pstSet->IPv4->__sizeManual > 0 && pstSet->IPv4->Manual != nullptr &&
        pstSet->IPv4->Manual[0].Address != nullptr) {
        pszNewIp = pstSet->IPv4->Manual[0].Address;
        if (ONS_PUB_VerifyIP(pszNewIp) != 1) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "IP address:[%s] is invalid.", pszNewIp);
            return ONS_ProcessResult(261);
        }
        /* A prefix beyond 32 would leave a mask "net" cannot apply. */
        if (pstSet->IPv4->Manual[0].PrefixLength < 1 || pstSet->IPv4->Manual[0].PrefixLength > 32)
            return ONS_ProcessResult(261);
        stInfo.stIPv4.stAddr = Ipv4Of(pszNewIp);
        stInfo.stIPv4.u32Mask = static_cast<uint32_t>(pstSet->IPv4->Manual[0].PrefixLength);
    }
    if (pstSet->Extension != nullptr && pstSet->Extension->tplt__Gateway != nullptr &&
        pstSet->Extension->tplt__Gateway->DefaultGateway != nullptr) {
        const char *pszGw = pstSet->Extension->tplt__Gateway->DefaultGateway;
        if (ONS_PUB_VerifyIP(pszGw) != 1) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "IP address:[%s] is invalid.", pszGw);
            return ONS_ProcessResult(261);
        }
        // Runs after the address part on purpose: the mask comes from stInfo, which by now holds
        // the new prefix if one was sent, so a gateway is judged against the network the interface
        // is about to have.
        char szMask[31];
        const uint32_t u32Ret = ONS_PUB_NetMask_Len2Str(stInfo.stIPv4.u32Mask, szMask);
        if (u32Ret != 0)
            return ONS_ProcessResult(u32Ret);
        char szCur[64];
        // Without a new address the current one is turned into text. szCur is declared outside the
        // expression because pszIp may point into it until the log line.
        const char *pszIp = pszNewIp != nullptr ? pszNewIp : AddrText(stInfo.stIPv4.stAddr, szCur, sizeof(szCur));
        if (ONS_PUB_VerifyIPAndGateway(pszIp, pszGw, szMask) != 1) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "IP[%s] and Gateway[%s] is not in the same network segment.", pszIp,
                    pszGw);
            return ONS_ProcessResult(262);
        }
        // Stored only after the network check, so a gateway outside the interface's network ends
        // the request with 262 and is not sent.
        stInfo.stIPv4.stGateway = Ipv4Of(pszGw);
    }
    // The first step that changes anything; an error code from "net" is handed to
    // ONS_ProcessResult as it is.
    const uint32_t u32Ret = SetNicInfo(*pstNic, stInfo);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "send set NIC vmp message Wrong,token is %s", pszToken);
        return ONS_ProcessResult(u32Ret);
    }
    pstRsp->RebootNeeded = false_;
    return SOAP_OK;
}

int __tds__GetNetworkDefaultGateway(struct soap *pstSoap, struct _tds__GetNetworkDefaultGateway *pstReq,
                                    struct _tds__GetNetworkDefaultGatewayResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(320);
    std::vector<VMP_RES_CODE_S> vecNics;
    // Two different cases share one answer here: the interfaces could not be determined, or there
    // are none.
    if (WorkingNics(&vecNics) != 0 || vecNics.empty()) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get default network gateway.");
        return ONS_ProcessResult(326);
    }
    auto *pstGw = static_cast<struct tt__NetworkGateway *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__NetworkGateway)));
    auto **ppszAddrs = static_cast<char **>(ONS_PUB_SoapMallocZero(sizeof(char *) * vecNics.size()));
    if (pstGw == nullptr || ppszAddrs == nullptr)
        return ONS_ProcessResult(256);
    for (size_t i = 0; i < vecNics.size(); i++) {
        ONS_DEVICE_NIC_INFO_S stInfo{};
        if (GetNicInfo(vecNics[i], &stInfo) != 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get default network gateway.");
            return ONS_ProcessResult(326);
        }
        if (!IsIpv4(stInfo.stIPv4.stGateway)) {
            ONS_LOG(BP_LOG_NOTICE, 0, "not support Ipv6  nic:%u", vecNics[i].u8ChlID);
            continue;
        }
        char szAddr[64];
        ppszAddrs[i] = ONS_PUB_SoapStrdup(AddrText(stInfo.stIPv4.stGateway, szAddr, sizeof(szAddr)));
    }
    pstGw->__sizeIPv4Address = static_cast<int>(vecNics.size());
    pstGw->IPv4Address = ppszAddrs;
    pstRsp->NetworkGateway = pstGw;
    return SOAP_OK;
}

// Deals the given gateways out to the working interfaces in list order. WorkingNics keeps the
// order of "net", so the client has to send its addresses in that same order.
int __tds__SetNetworkDefaultGateway(struct soap *pstSoap, struct _tds__SetNetworkDefaultGateway *pstReq,
                                    struct _tds__SetNetworkDefaultGatewayResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(320);
    // One IPv6 address refuses the whole request, even if valid IPv4 addresses came with it.
    if (pstReq->__sizeIPv6Address > 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "not support to set ipv6 address.");
        return ONS_ProcessResult(325);
    }
    if (pstReq->__sizeIPv4Address <= 0 || pstReq->IPv4Address == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Ipv4 address num is 0.");
        return ONS_ProcessResult(320);
    }
    const size_t ulAddrs = static_cast<size_t>(pstReq->__sizeIPv4Address);
    // All addresses are checked before the first interface is changed, so a bad last address
    // cannot leave the earlier ones applied.
    for (size_t i = 0; i < ulAddrs; i++)
        if (ONS_PUB_VerifyIP(pstReq->IPv4Address[i]) != 1) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "IP address[%s] is invalid.",
                    pstReq->IPv4Address[i] != nullptr ? pstReq->IPv4Address[i] : "");
            return ONS_ProcessResult(261);
        }
    std::vector<VMP_RES_CODE_S> vecNics;
    if (WorkingNics(&vecNics) != 0)
        return ONS_ProcessResult(326);
    // Counts used addresses separately from interfaces. With two addresses and three interfaces of
    // which the second has no IPv4 gateway, the first gets address 0, the second is skipped and
    // the third gets address 1. Surplus addresses are ignored, and interfaces beyond the last
    // address keep their gateway.
    size_t ulNext = 0;
    for (size_t i = 0; i < vecNics.size() && ulNext < ulAddrs; i++) {
        ONS_DEVICE_NIC_INFO_S stInfo{};
        uint32_t u32Ret = GetNicInfo(vecNics[i], &stInfo);
        if (u32Ret == 0 && !IsIpv4(stInfo.stIPv4.stGateway)) {
            ONS_LOG(BP_LOG_NOTICE, 0, "not support ipv6 nic index:%u", vecNics[i].u8ChlID);
            continue;
        }
        // Reading and writing share one result variable, so that either failure ends in the same
        // error branch below.
        if (u32Ret == 0) {
            stInfo.stIPv4.stGateway = Ipv4Of(pstReq->IPv4Address[ulNext]);
            u32Ret = SetNicInfo(vecNics[i], stInfo);
        }
        // Stops at the first failure. Interfaces handled in earlier turns have already been
        // changed and are not set back.
        if (u32Ret != 0) {
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to set gateway ChlID:[%d] ResType:[%u] err:[%d].",
                    vecNics[i].u8ChlID, vecNics[i].u8ResType, u32Ret);
            return ONS_ProcessResult(326);
        }
        ulNext++;
    }
    return SOAP_OK;
}

// Reports the preferred server as the one manual entry. Without DNS data from "net" the answer has
// no entries but still succeeds.
int __tds__GetDNS(struct soap *pstSoap, struct _tds__GetDNS *pstReq, struct _tds__GetDNSResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(320);
    NET_SETTINGS_S stNet{};
    if (GetNetworkInfo(&stNet) != 0)
        return ONS_ProcessResult(326);
    auto *pstInfo = static_cast<struct tt__DNSInformation *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__DNSInformation)));
    if (pstInfo == nullptr)
        return ONS_ProcessResult(326);
    pstInfo->FromDHCP = false_;
    if (stNet.bHasDns) {
        auto *pstAddr = static_cast<struct tt__IPAddress *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__IPAddress)));
        if (pstAddr == nullptr)
            return ONS_ProcessResult(326);
        char szAddr[64];
        AddrText(stNet.stDns.stPreferred, szAddr, sizeof(szAddr));
        // The text goes into the field that belongs to the type, and the other field stays null
        // from the zeroed allocation.
        if (IsIpv4(stNet.stDns.stPreferred)) {
            pstAddr->Type = tt__IPType__IPv4;
            pstAddr->IPv4Address = ONS_PUB_SoapStrdup(szAddr);
        } else {
            pstAddr->Type = tt__IPType__IPv6;
            pstAddr->IPv6Address = ONS_PUB_SoapStrdup(szAddr);
        }
        pstInfo->__sizeDNSManual = 1;
        pstInfo->DNSManual = pstAddr;
    }
    pstRsp->DNSInformation = pstInfo;
    return SOAP_OK;
}

// Changes the preferred DNS server and keeps the alternate one. It reads the current settings
// first, because the set message needs their resource code and the alternate address.
int __tds__SetDNS(struct soap *pstSoap, struct _tds__SetDNS *pstReq, struct _tds__SetDNSResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(320);
    if (pstReq->FromDHCP == true_) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "not support DHCP");
        return ONS_ProcessResult(325);
    }
    NET_SETTINGS_S stNet{};
    uint32_t u32Ret = GetNetworkInfo(&stNet);
    if (u32Ret != 0)
        return ONS_ProcessResult(u32Ret);
    // A request without a manual server is accepted and changes nothing. Since this comes after
    // the query, an unreachable "net" is still reported.
    if (pstReq->__sizeDNSManual <= 0 || pstReq->DNSManual == nullptr)
        return SOAP_OK;
    // Only the first entry is used, and it must be IPv4; further entries are not looked at.
    const struct tt__IPAddress &stFirst = pstReq->DNSManual[0];
    if (stFirst.Type != tt__IPType__IPv4) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "IP type:[%u] is not support.", static_cast<unsigned>(stFirst.Type));
        return ONS_ProcessResult(325);
    }
    if (ONS_PUB_VerifyIP(stFirst.IPv4Address) != 1) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "IP address:[%s] is invalid.",
                stFirst.IPv4Address != nullptr ? stFirst.IPv4Address : "");
        return ONS_ProcessResult(261);
    }
    VMP_OBJ_PTR<VMP_SET_DEV_NETWORK_MSG_S> pstObj(VMP_CreateSetDevNetworkMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return ONS_ProcessResult(326);
    // Has to be set before NewReq encodes the message, otherwise the DNS part would not be marked
    // when the bodies are laid out.
    pstObj->stDns.u32Present = 1;
    auto pstSet = NewReq(pstObj.release(), false);
    if (pstSet == nullptr)
        return ONS_ProcessResult(326);
    *pstSet->stResCode.Body() = stNet.stResCode;
    VMP_DNS_S *pstDns = pstSet->stDns.Body();
    pstDns->stPreferred = Ipv4Of(stFirst.IPv4Address);
    // The message carries both servers, so the alternate one is copied from the current settings;
    // without DNS data it is sent as a zeroed address.
    pstDns->stAlternate = stNet.bHasDns ? stNet.stDns.stAlternate : BP_ADDR_S{};
    const ONS_RSP_GUARD_S stGuard{pstSet.get()};
    u32Ret = ONS_VMP_SendSync(pstSet.get(), VMP_MSG_SET_DEV_NETWORK, "net");
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send query DNS message Ret:%u.", u32Ret);
        return ONS_ProcessResult(326);
    }
    return SOAP_OK;
}

} // extern "C"
