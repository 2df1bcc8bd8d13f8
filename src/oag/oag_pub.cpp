#include "src/oag/oag_pub.h"

#include <atomic>
#include <cstring>

#include "platform/bp/bp_types.h"

namespace {
std::atomic<uint32_t> g_hCtrl{0};
std::atomic<uint32_t> g_u32CtrlId{0};
std::atomic<uint32_t> g_hCommon{0};
std::atomic<uint32_t> g_u32CommonId{0};

const uint32_t g_au32Rates[] = {8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
} // namespace

void OAG_SetCtrlModule(uint32_t hMod, uint32_t u32ModId)
{
    g_hCtrl = hMod;
    g_u32CtrlId = u32ModId;
}

void OAG_SetCommonModule(uint32_t hMod, uint32_t u32ModId)
{
    g_hCommon = hMod;
    g_u32CommonId = u32ModId;
}

uint32_t OAG_Ctrl_GetHandle() { return g_hCtrl; }
uint32_t OAG_Ctrl_GetModId() { return g_u32CtrlId; }
uint32_t OAG_Common_GetHandle() { return g_hCommon; }
uint32_t OAG_Common_GetModId() { return g_u32CommonId; }

uint32_t OAG_PUB_GetSampleEnumByVal(uint32_t u32Rate, uint8_t *pu8Enum)
{
    for (uint8_t i = 0; i < sizeof(g_au32Rates) / sizeof(g_au32Rates[0]); i++) {
        if (g_au32Rates[i] == u32Rate) {
            if (pu8Enum != nullptr)
                *pu8Enum = i;
            return BP_OK;
        }
    }
    return BP_E_GENERAL;
}

uint32_t OAG_PUB_GetAudioFormatByPType(uint32_t u32PType, uint32_t *pu32Format)
{
    uint32_t u32Format = u32PType == 8 ? 1 : u32PType == 0 ? 2 : 0;
    if (u32Format == 0)
        return BP_E_GENERAL;
    if (pu32Format != nullptr)
        *pu32Format = u32Format;
    return BP_OK;
}

uint32_t OAG_Pub_GetEnumByString(const char *const *ppszTable, uint32_t u32Num, const char *pszText,
                                 uint32_t u32NotFound)
{
    if (ppszTable == nullptr || ppszTable[0] == nullptr || pszText == nullptr) {
        OAG_LOG(4, 102, "Invalid input param");
        return u32NotFound;
    }
    for (uint32_t i = 0; i < u32Num; i++)
        if (ppszTable[i] != nullptr && strcmp(ppszTable[i], pszText) == 0)
            return i;
    return u32NotFound;
}
