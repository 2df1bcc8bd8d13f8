/*
 * Device management client (tds): service addresses, identity, scopes,
 * network interfaces, relay outputs, factory reset and the upload address.
 */
#include <cstdlib>
#include <cstring>

#include "src/frame/core_net.h"
#include "src/oag/onvif/oag_onvif_internal.h"

namespace {

// Takes an optional address from the device's answer and marks the slot only when there is one. A
// null leaves the slot exactly as it was, and the flag is set but not cleared here, so a slot that
// held an address before keeps it. Callers that need "absent" to be visible must zero the slots
// first.
void CopyAddr(OAG_ONVIF_ADDR_SLOT_S *pstSlot, const char *pszAddr)
{
    if (!pszAddr)
        return;
    OAG_Onvif_CopyText(pstSlot->szAddr, sizeof(pstSlot->szAddr), pszAddr);
    pstSlot->u32Present = 1;
}

/* An address text "host[:port]" names the wanted IPv4 address. */
bool IsMatchIPv4Addr(const char *pszText, const char *pszWanted, int s32Idx)
{
    // A null text is logged through a literal because the "%s" of the log call must not be given a
    // null pointer.
    if (!pszText) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The %d IP Address is:%s", s32Idx, "(null)");
        return false;
    }
    // Holds 39 characters plus a terminator. The zero fill supplies that terminator, since the
    // memcpy below copies only the host characters.
    char szHost[40] = {0};
    const char *pszColon = strchr(pszText, ':');
    size_t ulLen = pszColon ? size_t(pszColon - pszText) : strlen(pszText);
    if (ulLen == 0 || ulLen > 39) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The %d IP Address is:%s", s32Idx, pszText);
        return false;
    }
    memcpy(szHost, pszText, ulLen);
    if (pszColon && strtoul(pszColon + 1, nullptr, 10) > 65535)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The %d IP Address is:%s", s32Idx, pszText);
    return strncmp(szHost, pszWanted, 40) == 0;
}

/* The interface that carries pszIp; its token, and its prefix length into
 * *pu32Prefix when given. 0 or 112. */
uint32_t GetNetworkInterfaceToken(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszIp, char *pszToken,
                                  size_t ulTokenLen, uint32_t *pu32Prefix, bool bNeedInfo,
                                  const struct tt__NetworkInterface **ppstIf = nullptr)
{
    struct _tds__GetNetworkInterfaces stReq = {};
    struct _tds__GetNetworkInterfacesResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__GetNetworkInterfaces(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get network interfaces, url:%s", pszUrl);
        return BP_E_GENERAL;
    }
    if (stRsp.__sizeNetworkInterfaces <= 0 || !stRsp.NetworkInterfaces) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid NetworkInterfaces, pointer is null");
        return BP_E_GENERAL;
    }
    for (int i = 0; i < stRsp.__sizeNetworkInterfaces; i++) {
        const struct tt__NetworkInterface &stIf = stRsp.NetworkInterfaces[i];
        // IPv4 and its Config are optional in the answer and arrive as null pointers when left
        // out, so they must be tested before the dereferences below. An interface that is switched
        // off is skipped even if it carries the wanted address.
        if (stIf.Enabled != true_ || !stIf.IPv4 || stIf.IPv4->Enabled != true_ || !stIf.IPv4->Config)
            continue;
        if (bNeedInfo && !stIf.Info)
            continue;
        const struct tt__IPv4Configuration *pstCfg = stIf.IPv4->Config;
        // Negative means "no match yet". Zero cannot serve for that, because 0 is a possible
        // prefix length. The manual loop tests the same value, so manual entries are not looked at
        // once the DHCP address has matched.
        int s32Prefix = -1;
        // The lease is considered only while DHCP is on, so a FromDHCP entry reported alongside a
        // disabled DHCP setting cannot select the interface.
        if (pstCfg->DHCP == true_ && pstCfg->FromDHCP && IsMatchIPv4Addr(pstCfg->FromDHCP->Address, pszIp, 0))
            s32Prefix = pstCfg->FromDHCP->PrefixLength;
        for (int m = 0; s32Prefix < 0 && m < pstCfg->__sizeManual && pstCfg->Manual; m++)
            if (IsMatchIPv4Addr(pstCfg->Manual[m].Address, pszIp, m))
                s32Prefix = pstCfg->Manual[0].PrefixLength;
        if (s32Prefix < 0)
            continue;
        // The token is what a later set request uses to name the interface. A matching interface
        // without one ends the search with an error instead of moving on to the next.
        if (!stIf.token) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid network interface info");
            return BP_E_GENERAL;
        }
        OAG_Onvif_CopyText(pszToken, ulTokenLen, stIf.token);
        if (pu32Prefix)
            *pu32Prefix = uint32_t(s32Prefix);
        // The pointer refers to data gSOAP allocated in pstSoap, not to the local stRsp, so it
        // outlives this function. It stays usable only until that context's data is released, and
        // the caller must finish with it before then.
        if (ppstIf)
            *ppstIf = &stIf;
        return 0;
    }
    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid network interface info");
    return BP_E_GENERAL;
}

/* The ONVIF type scope's prefix (27 characters). */
const char kTypeScope[] = "onvif://www.onvif.org/type/";
// OAG_Onvif_Devicemgmt_GetScopes uses a literal 27 both to compare this prefix and to step past
// it. The assertion stops the build if the text changes without those numbers; sizeof counts the
// terminator, hence the minus one.
static_assert(sizeof(kTypeScope) - 1 == 27);

} // namespace

// Requests every capability category in one call and spreads the answer over the address slots.
// Device and Media are mandatory, the other services are optional and leave their slots untouched
// when absent. pstPlusCap may be null, which is why it is missing from the argument check and
// tested again before use.
uint32_t OAG_Onvif_GetCapabilities(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                   uint32_t *pu32InputNum, uint32_t *pu32RelayNum, OAG_ONVIF_SERVICE_ADDR_S *pstAddr,
                                   OAG_PLUS_SERVICE_CAP_S *pstPlusCap)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pu32InputNum || !pu32RelayNum || !pstAddr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Devicemgmt_Soap_Init, OAG_Onvif_Devicemgmt_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Init stDevSoap failed.");
    if (!pstSoap)
        return stCtx.InitResult();
    enum tt__CapabilityCategory enAll = tt__CapabilityCategory__All;
    struct _tds__GetCapabilities stReq = {};
    // The category list is an array given by count and pointer. One element on the stack is
    // enough, as long as it lives until the call returns.
    stReq.__sizeCategory = 1;
    stReq.Category = &enAll;
    struct _tds__GetCapabilitiesResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__GetCapabilities(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get capabilities, soap err:%d, url:%s.", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    const struct tt__Capabilities *pstCap = stRsp.Capabilities;
    if (!pstCap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "stGetCapabilitiesResponse Capabilities is null.");
        return BP_E_GENERAL;
    }
    // Checked before anything is written, so an answer that lacks either mandatory address leaves
    // all the outputs unchanged.
    if (!pstCap->Device || !pstCap->Device->XAddr || !pstCap->Media || !pstCap->Media->XAddr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Device and Media Capabilities must be exist, url:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    CopyAddr(&pstAddr->stDevice, pstCap->Device->XAddr);
    CopyAddr(&pstAddr->stMedia, pstCap->Media->XAddr);
    // The two counts are written only when the device reports an IO block, so the caller must
    // preset them. They are capped at 8 inputs and 2 relays: a device reporting 12 inputs and 4
    // relays yields 8 and 2. The cap of 2 matches the one in OAG_Onvif_Devicemgmt_GetRelayOutputs.
    if (const struct tt__IOCapabilities *pstIO = pstCap->Device->IO) {
        uint32_t u32In = pstIO->InputConnectors ? uint32_t(*pstIO->InputConnectors) : 0;
        uint32_t u32Relay = pstIO->RelayOutputs ? uint32_t(*pstIO->RelayOutputs) : 0;
        *pu32InputNum = u32In > 8 ? 8 : u32In;
        *pu32RelayNum = u32Relay > 2 ? 2 : u32Relay;
    }
    if (pstCap->PTZ)
        CopyAddr(&pstAddr->stPtz, pstCap->PTZ->XAddr);
    if (pstCap->Analytics)
        CopyAddr(&pstAddr->stAnalytics, pstCap->Analytics->XAddr);
    if (pstCap->Events)
        CopyAddr(&pstAddr->stEvents, pstCap->Events->XAddr);
    if (pstCap->Imaging)
        CopyAddr(&pstAddr->stImaging, pstCap->Imaging->XAddr);
    if (const struct tt__CapabilitiesExtension *pstExt = pstCap->Extension) {
        // Vendor extension of the capabilities answer. Enable and Support are optional and so come
        // as pointers; each is tested for null before its value. The two flags are only ever
        // raised here, so a caller that reuses its structures must clear them first.
        if (const struct tplt__Capabilities *pstPlus = pstExt->tplt__Capabilities) {
            CopyAddr(&pstAddr->stPlus, pstPlus->XAddr);
            if (pstPlus->Enable && *pstPlus->Enable == 1 && pstPlusCap)
                pstPlusCap->u32FlagA = 1;
            if (pstPlus->Support && *pstPlus->Support == 1)
                pstAddr->u32PlusFlag = 1;
        }
        if (pstExt->DeviceIO) {
            CopyAddr(&pstAddr->stDeviceIO, pstExt->DeviceIO->XAddr);
            const int *ps32Out = pstExt->DeviceIO->AudioOutputs;
            // Unlike the flags above, this is assigned whenever a DeviceIO block exists, so a
            // missing or negative count becomes 0 and replaces any earlier value.
            pstAddr->u32AudioOutNum = ps32Out != nullptr && *ps32Out > 0 ? uint32_t(*ps32Out) : 0;
        }
        if (pstExt->Search)
            CopyAddr(&pstAddr->stSearch, pstExt->Search->XAddr);
        if (pstExt->Replay)
            CopyAddr(&pstAddr->stReplay, pstExt->Replay->XAddr);
    }
    return 0;
}

// Reads the identity strings into pstInfo. Each one is optional: a missing string is logged as a
// notice, its field keeps what the caller had there, and the call still succeeds. Callers should
// therefore pass a cleared structure.
uint32_t OAG_Onvif_GetDeviceInfo(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                 OAG_ONVIF_DEV_INFO_S *pstInfo)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstInfo) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Devicemgmt_Soap_Init, OAG_Onvif_Devicemgmt_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Init stDevSoap fail.");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _tds__GetDeviceInformation stReq = {};
    struct _tds__GetDeviceInformationResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__GetDeviceInformation(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get device information, url:%s.", pszUrl);
        // The specific error is derived from the context, so the conversion has to happen while
        // the context is still open and before another call on it replaces the error state.
        return OAG_SOAP_PUB_ConvertSoapErrCode(pstSoap);
    }
    // A manufacturer of exactly "NONE" is replaced by an em dash, written as its three UTF-8
    // bytes. The comparison is case sensitive, so "None" is copied as it stands.
    if (stRsp.Manufacturer)
        OAG_Onvif_CopyText(pstInfo->szManufacturer, sizeof(pstInfo->szManufacturer),
                           strcmp(stRsp.Manufacturer, "NONE") == 0 ? "\xe2\x80\x94" : stRsp.Manufacturer);
    else
        OAG_LOG(BP_LOG_NOTICE, 0, "The manufacturer of IPC is NULL, url:%s.", pszUrl);
    if (stRsp.Model)
        OAG_Onvif_CopyText(pstInfo->szModel, sizeof(pstInfo->szModel), stRsp.Model);
    else
        OAG_LOG(BP_LOG_NOTICE, 0, "The Model of IPC is NULL, url:%s.", pszUrl);
    if (stRsp.FirmwareVersion)
        OAG_Onvif_CopyText(pstInfo->szFirmwareVersion, sizeof(pstInfo->szFirmwareVersion), stRsp.FirmwareVersion);
    else
        OAG_LOG(BP_LOG_NOTICE, 0, "The FirmwareVersion of IPC is NULL, url:%s.", pszUrl);
    if (stRsp.SerialNumber)
        OAG_Onvif_CopyText(pstInfo->szSerialNumber, sizeof(pstInfo->szSerialNumber), stRsp.SerialNumber);
    else
        OAG_LOG(BP_LOG_NOTICE, 0, "The SerialNumber of IPC is NULL, url:%s.", pszUrl);
    if (stRsp.HardwareId)
        OAG_Onvif_CopyText(pstInfo->szHardwareId, sizeof(pstInfo->szHardwareId), stRsp.HardwareId);
    else
        OAG_LOG(BP_LOG_NOTICE, 0, "The HardwareId of IPC is NULL, url:%s.", pszUrl);
    return 0;
}

// Finds the version of the service whose namespace is OAG_ONVIF_PLUS_SERVICE_NS by walking the
// device's service list. A device that does not list this service gives an error, and pstCap is
// then left unchanged.
uint32_t OAG_Onvif_Devicemgmt_GetServices(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                          uint32_t u32Unused, OAG_PLUS_SERVICE_CAP_S *pstCap)
{
    (void)u32Unused;
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstCap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object");
    if (!pstSoap)
        return BP_E_GENERAL;
    struct _tds__GetServices stReq = {};
    // Only namespaces and versions are read below, so the device is asked to leave the capability
    // details out of its answer.
    stReq.IncludeCapability = false_;
    struct _tds__GetServicesResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__GetServices(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get services, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    for (int i = 0; i < stRsp.__sizeService && stRsp.Service; i++) {
        const struct tds__Service &stSvc = stRsp.Service[i];
        if (!stSvc.Namespace || strcmp(stSvc.Namespace, OAG_ONVIF_PLUS_SERVICE_NS) != 0)
            continue;
        // A missing version block or a number that is not positive is stored as 0. The sign test
        // comes before the cast because a negative int would turn into a huge unsigned value.
        pstCap->u32VerMajor = stSvc.Version && stSvc.Version->Major > 0 ? uint32_t(stSvc.Version->Major) : 0;
        pstCap->u32VerMinor = stSvc.Version && stSvc.Version->Minor > 0 ? uint32_t(stSvc.Version->Minor) : 0;
        return 0;
    }
    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get namespace(%s)", OAG_ONVIF_PLUS_SERVICE_NS);
    return BP_E_GENERAL;
}

// Derives the camera type from the first scope that names a known type, and hands back that
// scope's text as well. *pu32Type is written only when a type is recognised, so callers should
// preset it: the success path for null items leaves it alone.
uint32_t OAG_Onvif_Devicemgmt_GetScopes(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                        uint32_t *pu32Type, char szScope[64])
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pu32Type || !szScope) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    /* Empty unless a type scope is read: an answer whose items are all
     * null succeeds without one. */
    szScope[0] = '\0';
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object.");
    if (!pstSoap)
        return BP_E_GENERAL;
    struct _tds__GetScopes stReq = {};
    struct _tds__GetScopesResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__GetScopes(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get Scopes, url:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    bool bFound = stRsp.__sizeScopes > 0;
    // Separates two cases that both end the loop without a type: a list with no readable item,
    // which succeeds, and a list of real items with no known type, which fails.
    bool bAnyItem = false;
    for (int i = 0; i < stRsp.__sizeScopes && stRsp.Scopes; i++) {
        const char *pszItem = stRsp.Scopes[i].ScopeItem;
        if (!pszItem) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid param. ScopeItem is null.");
            continue;
        }
        bAnyItem = true;
        if (strncmp(pszItem, kTypeScope, 27) != 0)
            continue;
        // Copied before the type is recognised, so a type scope with an unknown value also lands
        // in szScope. A later type scope overwrites it, and on failure the last one seen remains
        // there.
        OAG_Onvif_CopyText(szScope, 64, pszItem);
        const char *pszType = pszItem + 27;
        // 255 stands for "not recognised" and lets the loop go on to the next scope.
        uint32_t u32Type = 255;
        // The order matters because these are prefix tests. "IPC/Economic_FishEye" also begins
        // with "IPC", so testing the short form first would give 0 where 3 is wanted. Further text
        // after a prefix is accepted, so "IPC/Dome" gives 0.
        if (!strncmp(pszType, "FishEyeIPC", 10))
            u32Type = 2;
        else if (!strncmp(pszType, "IPC/Economic_FishEye", 20))
            u32Type = 3;
        else if (!strncmp(pszType, "IPC", 3))
            u32Type = 0;
        if (u32Type != 255) {
            *pu32Type = u32Type;
            return 0;
        }
    }
    /* Every item null counts as found; no type among real items does not. */
    if (bFound && !bAnyItem)
        return 0;
    OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get CameraType.");
    return BP_E_PARAM;
}

// pstCfg is both input and output: szIPv4 must already hold the address to look for, and the
// prefix length and gateway are filled in around it.
uint32_t OAG_Onvif_Devicemgmt_GetNetworkInterfaces(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                   OAG_ONVIF_NET_CFG_S *pstCfg)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstCfg) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object");
    if (!pstSoap)
        return BP_E_GENERAL;
    char szToken[64] = {0};
    uint32_t u32Ret = GetNetworkInterfaceToken(pstSoap, pszUrl, pstCfg->szIPv4, szToken, sizeof(szToken),
                                               &pstCfg->u32PrefixLen, false);
    if (u32Ret) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get network interface token, url=%s", pszUrl);
        return u32Ret;
    }
    struct _tds__GetNetworkDefaultGateway stReq = {};
    struct _tds__GetNetworkDefaultGatewayResponse stRsp = {};
    // The gateway is a best-effort extra. u32Ret is already 0 here and is not changed, so a failed
    // request or an empty answer is logged, szGateway stays as the caller left it, and the
    // function still succeeds.
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__GetNetworkDefaultGateway(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get network gateway, url:%s", pszUrl);
    } else if (!stRsp.NetworkGateway || stRsp.NetworkGateway->__sizeIPv4Address < 1 ||
               !stRsp.NetworkGateway->IPv4Address || !stRsp.NetworkGateway->IPv4Address[0]) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid IPv4Address, pointer is null, url=%s", pszUrl);
    } else {
        OAG_Onvif_CopyText(pstCfg->szGateway, sizeof(pstCfg->szGateway), stRsp.NetworkGateway->IPv4Address[0]);
    }
    return u32Ret;
}

// Finds the interface that now carries pszCurIp and gives it the fixed address, prefix and gateway
// from pstCfg. pszUrl and pszCurIp describe the device as it is before the change; once the device
// applies it, later calls need a URL with the new address.
uint32_t OAG_Onvif_Devicemgmt_SetNetworkInterfaces(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                   const char *pszCurIp, const OAG_ONVIF_NET_CFG_S *pstCfg)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszCurIp || !pstCfg) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object");
    if (!pstSoap)
        return BP_E_GENERAL;
    char szToken[64] = {0};
    uint32_t u32Ret = GetNetworkInterfaceToken(pstSoap, pszUrl, pszCurIp, szToken, sizeof(szToken), nullptr, false);
    if (u32Ret) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get network interface token, url=%s", pszUrl);
        return u32Ret;
    }
    // The request is a chain of stack structures linked by pointers, built from the inside out.
    // They must all stay in scope until the call returns. Optional members left null by the empty
    // initialisers are not sent.
    struct tt__PrefixedIPv4Address stManual = {};
    // The generated structures hold non-const strings while pstCfg is const, so the text is
    // duplicated into the context, which owns the copy. Nothing here may free it.
    stManual.Address = soap_strdup(pstSoap, pstCfg->szIPv4);
    stManual.PrefixLength = int(pstCfg->u32PrefixLen);
    // The setting is optional and passed by pointer, so it needs a variable of its own. Leaving
    // the pointer null would omit the element rather than switch DHCP off.
    enum xsd__boolean enDhcp = false_;
    struct tt__IPv4NetworkInterfaceSetConfiguration stV4 = {};
    stV4.__sizeManual = 1;
    stV4.Manual = &stManual;
    stV4.DHCP = &enDhcp;
    // The gateway travels in a vendor extension of the interface request, so address and gateway
    // are sent to the device together in a single call.
    struct tplt__NetworkInterfaceExtension stGw = {};
    stGw.DefaultGateway = soap_strdup(pstSoap, pstCfg->szGateway);
    struct tt__NetworkInterfaceSetConfigurationExtension stExt = {};
    stExt.tplt__Gateway = &stGw;
    struct tt__NetworkInterfaceSetConfiguration stIf = {};
    stIf.IPv4 = &stV4;
    stIf.Extension = &stExt;
    struct _tds__SetNetworkInterfaces stReq = {};
    stReq.InterfaceToken = szToken;
    stReq.NetworkInterface = &stIf;
    struct _tds__SetNetworkInterfacesResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__SetNetworkInterfaces(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to set network interfaces, url:%s", pszUrl);
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set network interface, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Looks up the interface that carries pszIp and writes its hardware address, passed through
// CORE_DelMacColon, to szMac. The result is emptied before any request, so it reads as an empty
// string when the lookup fails.
uint32_t OAG_Onvif_GetMacInfo(const char *pszUrl, const char *pszUser, const char *pszPasswd, const char *pszIp,
                              char szMac[32])
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszIp || !szMac) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    szMac[0] = '\0';
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Devicemgmt_Soap_Init, OAG_Onvif_Devicemgmt_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Init stDevSoap fail.");
    if (!pstSoap)
        return stCtx.InitResult();
    char szToken[64] = {0};
    const struct tt__NetworkInterface *pstIf = nullptr;
    uint32_t u32Ret = GetNetworkInterfaceToken(pstSoap, pszUrl, pszIp, szToken, sizeof(szToken), nullptr, true, &pstIf);
    // An error on the context without a SOAP fault means that no fault answer came from the
    // device, as with a failed connection; this is reported as 100. A fault, or an answer without
    // a matching interface, keeps the lookup's own code.
    if (u32Ret)
        return pstSoap->error && !pstSoap->fault ? 100 : u32Ret;
    // The lookup guarantees Info because it was called with bNeedInfo set, but HwAddress inside it
    // is not tested there.
    if (!pstIf || !pstIf->Info || !pstIf->Info->HwAddress) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid network interface info");
        return BP_E_GENERAL;
    }
    char szBuf[64] = {0};
    // The copy is limited to 32 bytes although the buffer has 64, which keeps the source text
    // within the size of the caller's szMac.
    OAG_Onvif_CopyText(szBuf, 32, pstIf->Info->HwAddress);
    CORE_DelMacColon(szBuf, szMac);
    szMac[31] = '\0';
    return 0;
}

// Obtains the address by sending StartFirmwareUpgrade, so this is a request to begin an upgrade
// and not a plain query. Only the address is taken from the answer; sending the image to it is
// left to the caller.
uint32_t OAG_Onvif_Devicemgmt_GetUploadURI(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                           uint32_t u32Len, char *pszOut)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszOut || u32Len == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object");
    if (!pstSoap)
        return BP_E_GENERAL;
    struct _tds__StartFirmwareUpgrade stReq = {};
    struct _tds__StartFirmwareUpgradeResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__StartFirmwareUpgrade(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get upgrade uri, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    if (!stRsp.UploadUri) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get upgrade uri, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    OAG_Onvif_CopyText(pszOut, u32Len, stRsp.UploadUri);
    return 0;
}

// Resets the device: kind 0 asks for a soft reset and kind 1 for a hard one. Other kinds are
// refused before a context is opened, so nothing is sent for them.
uint32_t OAG_Onvif_Devicemgmt_Set_Ipc_Factory_Default(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                      const uint32_t *pu32Kind)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pu32Kind) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    if (*pu32Kind > 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[error:%u]Type of set IPC factory no define.", *pu32Kind);
        return BP_E_GENERAL;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Devicemgmt_Soap_Init, OAG_Onvif_Devicemgmt_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "DeviceIOSoap Init fail.");
    if (!pstSoap)
        return BP_E_GENERAL;
    struct _tds__SetSystemFactoryDefault stReq = {};
    stReq.FactoryDefault = *pu32Kind == 0 ? tt__FactoryDefaultType__Soft : tt__FactoryDefaultType__Hard;
    struct _tds__SetSystemFactoryDefaultResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__SetSystemFactoryDefault(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    // Must come before the general error test, which would also catch it. A server fault is taken
    // to mean that the device does not support the operation and gets its own code, 51048, so
    // callers can tell it from a failed request.
    if (s32Err == SOAP_SVR_FAULT) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Device[%s] is not supported, soap err is: %d.", pszUrl, s32Err);
        return 51048;
    }
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set Device[%s] Facotory Default, soap err is: %d", pszUrl,
                s32Err);
        return BP_E_GENERAL;
    }
    return 0;
}

// Returns nothing, so the caller cannot learn whether the reboot was accepted. Bad arguments end
// it silently, and a failed request is only logged.
void OAG_Onvif_RebootIpc(const char *pszUrl, const char *pszUser, const char *pszPasswd)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd))
        return;
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Devicemgmt_Soap_Init, OAG_Onvif_Devicemgmt_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap)
        return;
    struct _tds__SystemReboot stReq = {};
    struct _tds__SystemRebootResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__SystemReboot(pstSoap, pszUrl, nullptr, &stReq, &stRsp); }))
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to reboot ipc, url:%s.", pszUrl);
}

// Switches one relay by its token: state 1 becomes active and 0 inactive, and anything larger is
// refused before a context is opened. An empty token is rejected like a null one, since it could
// not name a relay.
uint32_t OAG_Onvif_Devicemgmt_SetRelayOutputState(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                  const char *pszToken, uint8_t u8State)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken || pszToken[0] == '\0') {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    if (u8State > 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Status[%u].", u8State);
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Devicemgmt_Soap_Init, OAG_Onvif_Devicemgmt_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    // Open is called without a message here, so the failure is logged at this point together with
    // the init result. The caller gets the general code, not that result.
    if (!pstSoap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%u]Failed to init DeviceSoap.", stCtx.InitResult());
        return BP_E_GENERAL;
    }
    struct _tds__SetRelayOutputState stReq = {};
    stReq.RelayOutputToken = soap_strdup(pstSoap, pszToken);
    stReq.LogicalState = u8State == 1 ? tt__RelayLogicalState__active : tt__RelayLogicalState__inactive;
    struct _tds__SetRelayOutputStateResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__SetRelayOutputState(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%d]Failed to set Relay Output State. URL:%s.", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Writes the delay time and idle state of one relay, named by szToken. It configures the relay and
// does not switch it; OAG_Onvif_Devicemgmt_SetRelayOutputState does that.
uint32_t OAG_Onvif_Devicemgmt_SetRelayOutputs(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                              const OAG_ONVIF_RELAY_CFG_S *pstCfg)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstCfg) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // The idle state must be 1 or 2, so a zeroed configuration is refused. The code returned is
    // the general one, not BP_E_PARAM as for bad pointers.
    if (pstCfg->u8IdleState != 1 && pstCfg->u8IdleState != 2) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the output config para is error.");
        return BP_E_GENERAL;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Devicemgmt_Soap_Init, OAG_Onvif_Devicemgmt_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "DeviceIOSoap Init fail.");
    if (!pstSoap)
        return BP_E_GENERAL;
    struct tt__RelayOutputSettings *pstProps =
        OAG_Onvif_MakeRelaySettings(pstSoap, pstCfg->u32DelayTime, pstCfg->u8IdleState);
    if (!pstProps) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "malloc memory fail.");
        return BP_E_NOMEM;
    }
    struct _tds__SetRelayOutputSettings stReq = {};
    stReq.RelayOutputToken = soap_strdup(pstSoap, pstCfg->szToken);
    stReq.Properties = pstProps;
    struct _tds__SetRelayOutputSettingsResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__SetRelayOutputSettings(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%d]Failed to set RelayOutputs url:%s.", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Reads up to two relay outputs into pstOut and, on the way, changes monostable ones to bistable
// on the device. Calling it can therefore alter device settings, although it reads like a query.
uint32_t OAG_Onvif_Devicemgmt_GetRelayOutputs(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                              OAG_ONVIF_RELAY_OUTPUTS_S *pstOut)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstOut) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Devicemgmt_Soap_Init, OAG_Onvif_Devicemgmt_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "DeviceIOSoap Init fail.");
    if (!pstSoap)
        return BP_E_GENERAL;
    struct _tds__GetRelayOutputs stReq = {};
    struct _tds__GetRelayOutputsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__GetRelayOutputs(pstSoap, pszUrl, nullptr, &stReq, &stRsp); }) ||
        (stRsp.__sizeRelayOutputs > 0 && !stRsp.RelayOutputs)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get RelayOutputs url:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    // Three or more reported relays are cut to 2. With none, the function succeeds without
    // touching pstOut, so the caller must have set u16Num to 0 beforehand.
    int s32Num = stRsp.__sizeRelayOutputs > 2 ? 2 : stRsp.__sizeRelayOutputs;
    if (s32Num <= 0)
        return 0;
    // The count is stored before the slots are filled and is not reduced for skipped relays. If
    // the first of two relays has no properties, u16Num is 2, slot 0 keeps its earlier content and
    // the second relay still goes into slot 1.
    pstOut->u16Num = uint16_t(s32Num);
    for (int i = 0; i < s32Num; i++) {
        // A non-const reference, because the mode is changed inside the answer itself. The set
        // request then sends back the other properties as the device reported them, and the slot
        // is filled with the new mode.
        struct tt__RelayOutput &stOut = stRsp.RelayOutputs[i];
        OAG_ONVIF_RELAY_OUTPUT_S &stSlot = pstOut->astOutput[i];
        if (!stOut.Properties) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "RelayOutput para is null url:%s.", pszUrl);
            continue;
        }
        if (stOut.Properties->Mode == tt__RelayMode__Monostable) {
            /* The recorder drives relays as on/off switches. */
            stOut.Properties->Mode = tt__RelayMode__Bistable;
            struct _tds__SetRelayOutputSettings stSet = {};
            stSet.RelayOutputToken = stOut.token;
            stSet.Properties = stOut.Properties;
            struct _tds__SetRelayOutputSettingsResponse stSetRsp = {};
            // Runs on the same context that owns the answer being walked, and stOut is read again
            // afterwards. The context's data must not be released between iterations.
            int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tds__SetRelayOutputSettings(pstSoap, pszUrl, nullptr, &stSet, &stSetRsp); });
            // When the device refuses the change, the slot is left unfilled instead of showing a
            // bistable mode that the device did not accept. The loop goes on with the next relay.
            if (s32Err) {
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%d]Failed to modify RelayOutput setting url:%s.", s32Err,
                        pszUrl);
                continue;
            }
        }
        // A relay that cannot be converted ends the whole call with an error, unlike the two cases
        // above that only skip it. Slots filled earlier and the stored count remain in pstOut.
        if (OAG_Onvif_FillRelaySlot(stOut, pszUrl, &stSlot))
            return BP_E_GENERAL;
    }
    return 0;
}
