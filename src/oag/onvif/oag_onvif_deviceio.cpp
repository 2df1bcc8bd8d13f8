/*
 * Device I/O client (tmd): relay outputs switched, written and read, the
 * digital inputs listed and the delay range a relay accepts.
 */
#include <cstdlib>
#include <cstring>

#include "src/oag/onvif/oag_onvif_internal.h"

// Each call here checks its arguments, sets up a signed SOAP context in its own frame, sends its
// request through OAG_Onvif_Call and turns the outcome into a return code. Request copies and the
// decoded answer belong to that context and go with it, so results are copied into the caller's
// structures before returning. Listing the relays is not a pure read: a monostable relay is
// rewritten as bistable on the way. The list calls store their count only at the end, so an early
// return leaves it as the caller set it.
uint32_t OAG_Onvif_DeviceIO_SetRelayOutputState(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                const char *pszToken, uint8_t u8State)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken || pszToken[0] == '\0') {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // Only 0 and 1 pass, so the choice below can treat whatever is not 1 as inactive.
    if (u8State > 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Status[%u].", u8State);
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_DeviceIO_Soap_Init, OAG_Onvif_DeviceIO_Soap_Deinit);
    // Open gets no log text here because the failure is logged below together with the set-up
    // code.
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd);
    if (!pstSoap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%u]Failed to init DeviceSoap.", stCtx.InitResult());
        return BP_E_GENERAL;
    }
    // The token is copied into the context's memory, which needs no release of its own on the
    // return paths.
    struct _tmd__SetRelayOutputState stReq = {soap_strdup(pstSoap, pszToken),
                                              u8State == 1 ? tt__RelayLogicalState__active : tt__RelayLogicalState__inactive};
    struct _tmd__SetRelayOutputStateResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tmd__SetRelayOutputState(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%d]Failed to set Relay Output State. URL:%s.", s32Err, pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Writes the delay time and idle state of the one relay named by pstCfg->szToken. The idle state
// is checked before the context is set up, so a bad value never reaches the camera; it returns
// BP_E_GENERAL, whereas a null pstCfg returns BP_E_PARAM.
uint32_t OAG_Onvif_DeviceIO_SetRelayOutputs(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                            const OAG_ONVIF_RELAY_CFG_S *pstCfg)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstCfg) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    if (pstCfg->u8IdleState != 1 && pstCfg->u8IdleState != 2) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the output config para is error.");
        return BP_E_GENERAL;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_DeviceIO_Soap_Init, OAG_Onvif_DeviceIO_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "DeviceIOSoap Init fail.");
    if (!pstSoap)
        return BP_E_GENERAL;
    // soap_malloc does not clear what it returns, so token and Properties are both set before the
    // request is sent. The block is released with the context, also when the second allocation
    // fails.
    auto *pstOut = static_cast<struct tt__RelayOutput *>(soap_malloc(pstSoap, sizeof(struct tt__RelayOutput)));
    struct tt__RelayOutputSettings *pstProps =
        OAG_Onvif_MakeRelaySettings(pstSoap, pstCfg->u32DelayTime, pstCfg->u8IdleState);
    if (!pstOut || !pstProps) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "malloc memory fail.");
        return BP_E_NOMEM;
    }
    pstOut->token = soap_strdup(pstSoap, pstCfg->szToken);
    pstOut->Properties = pstProps;
    struct _tmd__SetRelayOutputSettings stReq = {pstOut};
    struct _tmd__SetRelayOutputSettingsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tmd__SetRelayOutputSettings(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set RelayOutputs url:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Fills at most two slots, so pstOut needs room for two. A relay that is incomplete or cannot be
// switched to bistable is logged and left out while the others are still returned.
uint32_t OAG_Onvif_DeviceIO_GetRelayOutputs(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                            OAG_ONVIF_RELAY_OUTPUT_S *pstOut, uint16_t *pu16Num)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstOut || !pu16Num) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_DeviceIO_Soap_Init, OAG_Onvif_DeviceIO_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "DeviceIOSoap Init fail.");
    if (!pstSoap)
        return BP_E_GENERAL;
    struct _tmd__GetRelayOutputs stReq = {};
    struct _tmd__GetRelayOutputsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tmd__GetRelayOutputs(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get RelayOutputs url:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    // A camera that reports 4 relays has its first 2 read. With none the call succeeds without
    // touching *pu16Num, so the caller should set it to 0 beforehand.
    int s32Num = stRsp.__sizeRelayOutputs > 2 ? 2 : stRsp.__sizeRelayOutputs;
    if (s32Num <= 0)
        return 0;
    if (!stRsp.RelayOutputs) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get RelayOutputs url:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    // Counted apart from i so that skipped relays leave no gaps: if the first has no token, the
    // second lands in pstOut[0] and the count is 1.
    uint16_t u16Written = 0;
    for (int i = 0; i < s32Num; i++) {
        struct tt__RelayOutput &stRelay = stRsp.RelayOutputs[i];
        if (!stRelay.token || !stRelay.Properties) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "RelayOutput para is null url:%s.", pszUrl);
            continue;
        }
        // The mode is changed in the answer itself and that same structure is sent back, so the
        // relay's other settings return as the camera reported them. The slot is filled afterwards
        // and so sees the new mode.
        if (stRelay.Properties->Mode == tt__RelayMode__Monostable) {
            stRelay.Properties->Mode = tt__RelayMode__Bistable;
            struct _tmd__SetRelayOutputSettings stSet = {&stRelay};
            struct _tmd__SetRelayOutputSettingsResponse stSetRsp = {};
            int s32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tmd__SetRelayOutputSettings(pstSoap, pszUrl, nullptr, &stSet, &stSetRsp); });
            if (s32Err) {
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%ld]Failed to modify RelayOutput setting url:%s.",
                        long(s32Err), pszUrl);
                continue;
            }
        }
        // Unlike the skips above, a failure here ends the whole call: slots may already be filled,
        // but *pu16Num is not written.
        if (OAG_Onvif_FillRelaySlot(stRelay, pszUrl, &pstOut[u16Written]))
            return BP_E_GENERAL;
        u16Written++;
    }
    *pu16Num = u16Written;
    return 0;
}

// Fills at most eight slots, so pstOut needs room for eight. Only the token comes from the
// camera's answer.
uint32_t OAG_Onvif_DeviceIO_GetDigitalInputs(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                             OAG_ONVIF_DIGITAL_INPUT_S *pstOut, uint16_t *pu16Num)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstOut || !pu16Num) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_DeviceIO_Soap_Init, OAG_Onvif_DeviceIO_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "DeviceIOSoap Init fail.");
    if (!pstSoap)
        return BP_E_GENERAL;
    struct _tmd__GetDigitalInputs stReq = {};
    struct _tmd__GetDigitalInputsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tmd__GetDigitalInputs(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get DigitalInputs url:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    // The low byte of the count is taken first and then capped: 12 gives 8, and 300 gives 44 and
    // then 8.
    uint32_t u32Num = uint32_t(stRsp.__sizeDigitalInputs) & 0xFFu;
    if (u32Num > 8)
        u32Num = 8;
    if (u32Num == 0)
        return 0;
    if (!stRsp.DigitalInputs) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get DigitalInputs  url:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    uint16_t u16Written = 0;
    for (uint32_t i = 0; i < u32Num; i++) {
        if (!stRsp.DigitalInputs[i].token) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "DigitalInput token is null url:%s.", pszUrl);
            continue;
        }
        // The slot is claimed only after the token test, which keeps the list free of gaps.
        OAG_ONVIF_DIGITAL_INPUT_S &stIn = pstOut[u16Written++];
        OAG_Onvif_CopyText(stIn.szToken, sizeof(stIn.szToken), stRsp.DigitalInputs[i].token);
        // Both values are fixed, whatever the camera answers.
        stIn.u8IdleState = 1;
        stIn.u8Enabled = 1;
    }
    *pu16Num = u16Written;
    return 0;
}

// The token comes before the user name here, unlike in the other calls, and may be null, in which
// case the request goes out without one. Only the first options entry of the answer is used.
uint32_t OAG_Onvif_DeviceIO_GetRelayOutputCap(const char *pszUrl, const char *pszToken, const char *pszUser,
                                              const char *pszPasswd, OAG_ONVIF_RELAY_CAP_S *pstCap)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstCap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_DeviceIO_Soap_Init, OAG_Onvif_DeviceIO_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "DeviceIOSoap Init fail.");
    if (!pstSoap)
        return BP_E_GENERAL;
    struct _tmd__GetRelayOutputOptions stReq = {pszToken ? soap_strdup(pstSoap, pszToken) : nullptr};
    struct _tmd__GetRelayOutputOptionsResponse stRsp = {};
    // The order of the tests matters: the count and the array pointer are checked before the first
    // entry is read.
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tmd__GetRelayOutputOptions(pstSoap, pszUrl, nullptr, &stReq, &stRsp); }) ||
        stRsp.__sizeRelayOutputOptions < 1 || !stRsp.RelayOutputOptions || !stRsp.RelayOutputOptions[0].DelayTimes) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get RelayOutputOptions url:%s.", pszUrl);
        return BP_E_GENERAL;
    }
    const char *pszList = stRsp.RelayOutputOptions[0].DelayTimes;
    char szFirst[64] = {0};
    size_t ulFirst = strcspn(pszList, " ");
    // At most 63 characters are copied, so the zeroed buffer keeps its terminator.
    memcpy(szFirst, pszList, ulFirst < 63 ? ulFirst : 63);
    size_t ulEnd = strlen(pszList);
    // Trailing spaces are dropped first, otherwise the last word would come out empty. For "1 5 30
    // " the end moves from 7 to 6 and the start stops at 4, which leaves 30.
    while (ulEnd > 0 && pszList[ulEnd - 1] == ' ')
        ulEnd--;
    size_t ulStart = ulEnd;
    while (ulStart > 0 && pszList[ulStart - 1] != ' ')
        ulStart--;
    // The limits go by position, not by value, so the list is taken to run from smallest to
    // largest: "1 5 30" gives 1 and 30, and a single value gives both. A word that does not start
    // with a number reads as 0.
    pstCap->u16DelayMin = uint16_t(strtol(szFirst, nullptr, 10));
    pstCap->u16DelayMax = uint16_t(strtol(pszList + ulStart, nullptr, 10));
    return 0;
}
