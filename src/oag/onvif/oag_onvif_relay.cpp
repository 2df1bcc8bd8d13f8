/*
 * Relay outputs as the device management and device I/O services share
 * them: the settings written and a relay read into its slot.
 */
#include "src/oag/onvif/oag_onvif_internal.h"

// Both the struct and its delay string are allocated from the soap context, so the caller does not
// free them one by one. Null comes back if either allocation fails.
struct tt__RelayOutputSettings *OAG_Onvif_MakeRelaySettings(OAG_SOAP_CTX_S *pstSoap, uint32_t u32DelaySec,
                                                            uint8_t u8IdleState)
{
    auto *pstProps =
        static_cast<struct tt__RelayOutputSettings *>(soap_malloc(pstSoap, sizeof(struct tt__RelayOutputSettings)));
    if (!pstProps)
        return nullptr;
    char szDelay[32];
    // A delay of 30 becomes "PT30S"; the longest result, "PT4294967295S", is 13 characters and
    // fits the buffer.
    snprintf(szDelay, sizeof(szDelay), "PT%uS", u32DelaySec);
    pstProps->Mode = tt__RelayMode__Bistable;
    pstProps->DelayTime = soap_strdup(pstSoap, szDelay);
    // Only 1 means open; 0, 2 and the rest give closed. OAG_Onvif_FillRelaySlot reads back with
    // the same coding, 1 for open and 2 for closed.
    pstProps->IdleState = u8IdleState == 1 ? tt__RelayIdleState__open : tt__RelayIdleState__closed;
    return pstProps->DelayTime ? pstProps : nullptr;
}

// Needs stRelay.Properties to be set, as it is read without a test.
uint32_t OAG_Onvif_FillRelaySlot(const struct tt__RelayOutput &stRelay, const char *pszUrl,
                                 OAG_ONVIF_RELAY_OUTPUT_S *pstSlot)
{
    OAG_Onvif_CopyText(pstSlot->szToken, sizeof(pstSlot->szToken), stRelay.token);
    if (stRelay.Properties->IdleState == tt__RelayIdleState__closed)
        pstSlot->u8IdleState = 2;
    else if (stRelay.Properties->IdleState == tt__RelayIdleState__open)
        pstSlot->u8IdleState = 1;
    else {
        // An unknown idle state is logged and taken as open, without failing the call.
        pstSlot->u8IdleState = 1;
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "RelayOutput IdleState is error url:%s.", pszUrl);
    }
    // A missing delay falls back to 5 and still succeeds, while one that does not parse fails the
    // call with token and idle state already written.
    if (!stRelay.Properties->DelayTime) {
        pstSlot->u32DelayTime = 5;
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "RelayOutput DelayTime is error url:%s.", pszUrl);
    } else if (OAG_Onvif_PtDurationToSecond(stRelay.Properties->DelayTime, &pstSlot->u32DelayTime)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Parse RelayTime:%s.", stRelay.Properties->DelayTime);
        return BP_E_GENERAL;
    }
    return 0;
}
