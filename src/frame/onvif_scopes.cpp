/*
 * Builds and serves the recorder's ONVIF discovery scopes from one static table.
 * ONVIF_Scopes_InitScopes has to run first: the two update functions find their entry by searching
 * for its text, and an unfilled table holds none. Writers pass through SetEntry, which adds the
 * prefix and bounds the length, while readers copy entries out, so no pointer into the table
 * leaves the lock. Configuration, device-name and MAC lookups run before the lock is taken, which
 * keeps it held only for memory work. ONVIF_Scopes_GetFileValue stands apart and touches neither
 * table nor lock.
 */
#include "src/frame/onvif_scopes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_net.h"
#include "src/frame/core_sysval.h"
#include "src/frame/core_text.h"

/* Weak: the camera-access subsystem defines it. The core library must not
 * make every program that links it define the name: a program without it
 * gets 113 and the entry stays as it is. */
uint32_t OAG_PUB_GetDevName(uint32_t u32Size, char *pszName) __attribute__((weak));

#define SCOPE_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

// Here only ONVIF_Scopes_InitScopes reads this record, and g_mtxScopes does not cover it. A later
// change to a field therefore does not show in the scopes by itself.
OAG_DIS_NVT_INFO_S gstDisNvtInfo = {};

// Row order matters: the ONVIF_DEVICE_TYPE_ constants index it, 3 for the recorder and 4 for the
// backup. Each row must begin with the prefix, because ONVIF_Scopes_InitScopes skips that many
// characters before SetEntry puts the prefix back.
char gszDeviceType[ONVIF_DEVICE_TYPE_NUM][ONVIF_DEVICE_TYPE_LEN] = {
    ONVIF_SCOPE_PREFIX "type/Reserved",
    ONVIF_SCOPE_PREFIX "type/IPC",
    ONVIF_SCOPE_PREFIX "type/FishEyeIPC",
    ONVIF_SCOPE_PREFIX "type/Net_Video_Recorder",
    ONVIF_SCOPE_PREFIX "type/Net_Video_Recorder_Backup",
    ONVIF_SCOPE_PREFIX "type/Network_Video_Decoder",
    ONVIF_SCOPE_PREFIX "type/Network_Video_Encoder",
    ONVIF_SCOPE_PREFIX "type/Network_Video_DMC",
    ONVIF_SCOPE_PREFIX "type/IPC/Economic_FishEye",
};

namespace {

// Continues after the fixed entries 0 to 4, so the two together fill indexes 0 to 13 without a
// gap.
enum SCOPE_INDEX_E : uint32_t {
    SCOPE_TYPE = 5,
    SCOPE_LOCATION = 6,
    SCOPE_HARDWARE = 7,
    SCOPE_NAME = 8,
    SCOPE_MANUFACTURER = 9,
    SCOPE_VERSION = 10,
    SCOPE_SERIAL = 11,
    SCOPE_MAC = 12,
    SCOPE_VIDEO_NUM = 13,
};

/* The fixed entries 0 to 4 (paths after the prefix). */
const char *const kFixedPaths[] = {
    "register_status", "register_server", "regist_id", "type/video_encoder", "type/audio_encoder",
};

std::mutex g_mtxScopes;
char g_aszScopes[ONVIF_SCOPE_NUM][ONVIF_SCOPE_LEN]; /* guarded by g_mtxScopes */

// The length is bounded by ulMax, so a field filled to its last byte without a NUL is not read
// past its end.
std::string FieldText(const char *pszField, size_t ulMax)
{
    return std::string(pszField, strnlen(pszField, ulMax));
}

/* Entry = prefix + path + value, cut to 127 bytes on a character
 * boundary. Caller holds g_mtxScopes. */
void SetEntry(uint32_t u32Idx, const char *pszPath, const std::string &strValue)
{
    std::string str = std::string(ONVIF_SCOPE_PREFIX) + pszPath + strValue;
    char *pszEntry = g_aszScopes[u32Idx];
    uint32_t u32Len = static_cast<uint32_t>(std::min<size_t>(str.size(), ONVIF_SCOPE_LEN - 1));
    memcpy(pszEntry, str.data(), u32Len);
    pszEntry[u32Len] = '\0';
    if (str.size() > u32Len) {
        /* Look at the first byte cut off too, so no character is split. */
        char szWork[ONVIF_SCOPE_LEN + 1];
        // szWork holds one byte more than an entry. For a text of 130 bytes u32Len is 127: bytes 0
        // to 127 are copied and the NUL goes to index 128.
        memcpy(szWork, str.data(), u32Len + 1);
        szWork[u32Len + 1] = '\0';
        CORE_TruncateUTF8(u32Len, szWork);
        // Caps the text at u32Len whatever the truncation left there, so the copy back of 128
        // bytes fills the entry exactly and ends in a NUL.
        szWork[u32Len] = '\0';
        memcpy(pszEntry, szWork, u32Len + 1);
    }
}

/* Index of the first entry containing the text, or -1. Caller holds
 * g_mtxScopes. */
int __ONVIF_Scopes_FindScopeIndex(const char *pszText)
{
    for (uint32_t i = 0; i < ONVIF_SCOPE_NUM; i++) {
        if (strstr(g_aszScopes[i], pszText) != nullptr)
            return static_cast<int>(i);
    }
    return -1;
}

/* Rewrites the entry that holds prefix + pszPath. */
uint32_t UpdateEntry(const char *pszPath, const std::string &strValue)
{
    // The prefix is part of the search text, so a bare "name/" inside another entry's value, such
    // as the model, does not match.
    std::string strWhole = std::string(ONVIF_SCOPE_PREFIX) + pszPath;
    // Held over both the search and the rewrite, so the index found still belongs to that entry
    // when it is written.
    std::lock_guard<std::mutex> lk(g_mtxScopes);
    int s32Idx = __ONVIF_Scopes_FindScopeIndex(strWhole.c_str());
    if (s32Idx < 0) {
        SCOPE_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Failed to find scope index");
        return BP_E_NOTFOUND;
    }
    SetEntry(static_cast<uint32_t>(s32Idx), pszPath, strValue);
    return BP_OK;
}

} // namespace

extern "C" {

uint32_t ONVIF_Scopes_InitScopes(void)
{
    CORE_CFG_HA_WORK_MODE_S stMode{};
    uint32_t u32Ret = Cfg_GetLen(CFG_HA_WORK_MODE_CMD, &stMode, sizeof(stMode));
    // Not fatal: without a readable work mode the scopes are still built, with the ordinary
    // recorder type of row 3.
    if (u32Ret != BP_OK) {
        SCOPE_LOG(BP_LOG_ERROR, u32Ret, "Get work mode failed.");
        stMode.u8WorkMode = 0;
    }
    const char *pszType =
        gszDeviceType[stMode.u8WorkMode != 0 ? ONVIF_DEVICE_TYPE_NVR_BACKUP : ONVIF_DEVICE_TYPE_NVR];
    const OAG_DIS_NVT_INFO_S &st = gstDisNvtInfo;

    std::lock_guard<std::mutex> lk(g_mtxScopes);
    for (uint32_t i = 0; i < sizeof(kFixedPaths) / sizeof(kFixedPaths[0]); i++)
        SetEntry(i, kFixedPaths[i], "");
    /* The type row is a whole scope already: its path is what follows the prefix. */
    SetEntry(SCOPE_TYPE, pszType + strlen(ONVIF_SCOPE_PREFIX), "");
    SetEntry(SCOPE_LOCATION, "location/country/", "");
    SetEntry(SCOPE_HARDWARE, "hardware/", FieldText(st.szModel, sizeof(st.szModel)));
    SetEntry(SCOPE_NAME, "name/", FieldText(st.szDevName, 32));
    SetEntry(SCOPE_MANUFACTURER, "manufacturer/", FieldText(st.szManufacturer, sizeof(st.szManufacturer)));
    SetEntry(SCOPE_VERSION, "version/", FieldText(st.szSwVersion, sizeof(st.szSwVersion)));
    SetEntry(SCOPE_SERIAL, "serial/", FieldText(st.szSerialNo, sizeof(st.szSerialNo)));
    SetEntry(SCOPE_MAC, "macaddr/", FieldText(st.szMac, sizeof(st.szMac)));
    uint16_t u16VideoNum = st.u16VideoNum;
    SetEntry(SCOPE_VIDEO_NUM, "VideoSourceNumber/", std::to_string(u16VideoNum));
    return BP_OK;
}

uint32_t ONVIF_Scopes_GetScopes(uint32_t u32Count, uint32_t u32EntrySize, char *pszOut)
{
    if (pszOut == nullptr || u32Count < ONVIF_SCOPE_NUM || u32EntrySize < ONVIF_SCOPE_LEN) {
        SCOPE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_E_PARAM;
    }
    std::lock_guard<std::mutex> lk(g_mtxScopes);
    for (uint32_t i = 0; i < ONVIF_SCOPE_NUM; i++) {
        // Entries lie u32EntrySize apart, not 128: with 256, entry 2 starts at byte 512. Bytes
        // behind each NUL and entries past the fourteenth stay untouched.
        char *pszEntry = pszOut + static_cast<size_t>(i) * u32EntrySize;
        size_t ulLen = strnlen(g_aszScopes[i], ONVIF_SCOPE_LEN - 1);
        memcpy(pszEntry, g_aszScopes[i], ulLen);
        pszEntry[ulLen] = '\0';
    }
    return BP_OK;
}

uint32_t ONVIF_Scopes_PacketScopes(uint32_t u32Size, char *pszOut)
{
    if (pszOut == nullptr || u32Size == 0) {
        SCOPE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_E_PARAM;
    }
    pszOut[0] = '\0';
    std::lock_guard<std::mutex> lk(g_mtxScopes);
    size_t ulUsed = 0;
    for (uint32_t i = 0; i < ONVIF_SCOPE_NUM; i++) {
        size_t ulLen = strnlen(g_aszScopes[i], ONVIF_SCOPE_LEN - 1);
        size_t ulLeft = u32Size - ulUsed;
        // An entry needs its length plus a NUL. Stopping here still returns BP_OK, so the caller
        // is not told that entries are missing.
        if (ulLeft < ulLen + 1)
            break;
        /* "%s " into what is left: the blank gives way to the NUL when
         * exactly the entry and one byte remain. */
        memcpy(pszOut + ulUsed, g_aszScopes[i], ulLen);
        ulUsed += ulLen;
        // For an entry of 30 bytes, 32 bytes left take text, blank and NUL; 31 left take text and
        // NUL only; 30 left end the loop above.
        if (ulLeft > ulLen + 1)
            pszOut[ulUsed++] = ' ';
        pszOut[ulUsed] = '\0';
    }
    return BP_OK;
}

uint32_t ONVIF_Scopes_UpdateNameScope(void)
{
    char szName[64] = {};
    // An undefined weak function has a null address, so it is tested before the call.
    uint32_t u32Ret = &OAG_PUB_GetDevName != nullptr ? OAG_PUB_GetDevName(sizeof(szName), szName)
                                                     : static_cast<uint32_t>(BP_E_NOTSUPP);
    if (u32Ret != BP_OK) {
        SCOPE_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dev name");
        return u32Ret;
    }
    return UpdateEntry("name/", FieldText(szName, sizeof(szName) - 1));
}

uint32_t ONVIF_Scopes_UpdateMacScope(const char *pszIp)
{
    if (pszIp == nullptr) {
        SCOPE_LOG(BP_LOG_ERROR, BP_E_NULL, "Null point");
        return BP_E_NULL;
    }
    uint8_t au8Mac[CORE_MAC_LEN] = {};
    uint32_t u32Ret = CORE_GetMacByIP(pszIp, sizeof(au8Mac), au8Mac);
    if (u32Ret != BP_OK) {
        SCOPE_LOG(BP_LOG_ERROR, u32Ret, "Failed to get mac by ip(%s)", pszIp);
        return u32Ret;
    }
    // Two hexadecimal digits for each byte and the NUL.
    char szMac[2 * CORE_MAC_LEN + 1];
    CORE_TransMacToChar(au8Mac, szMac);
    return UpdateEntry("macaddr/", szMac);
}

uint32_t ONVIF_Scopes_GetFileValue(const char *pszPath, const char *pszKey, uint32_t u32Size, char *pszOut)
{
    if (pszPath == nullptr || pszKey == nullptr || pszOut == nullptr || u32Size == 0)
        return BP_E_PARAM;
    std::string strPath = SYS_Path(pszPath);
    FILE *pFile = strPath.empty() ? nullptr : fopen(strPath.c_str(), "re");
    if (pFile == nullptr)
        return BP_E_FAILED;
    // With the "=" included, key "port" does not match a line "portnum=5".
    const std::string strLead = std::string(pszKey) + "=";
    char szLine[1000];
    uint32_t u32Ret = BP_E_GENERAL;
    while (fgets(szLine, sizeof(szLine), pFile) != nullptr) {
        if (szLine[0] == '#' || strncmp(szLine, strLead.c_str(), strLead.size()) != 0)
            continue;
        std::string strValue(szLine + strLead.size());
        // Removes "\r\n" as well as "\n"; other trailing blanks stay part of the value.
        while (!strValue.empty() && (strValue.back() == '\n' || strValue.back() == '\r'))
            strValue.pop_back();
        // A longer value is cut without an error: size 8 keeps the first 7 bytes of a 10-byte
        // value.
        size_t ulLen = std::min<size_t>(strValue.size(), u32Size - 1);
        memcpy(pszOut, strValue.data(), ulLen);
        pszOut[ulLen] = '\0';
        u32Ret = BP_OK;
        break;
    }
    fclose(pFile);
    return u32Ret;
}

} /* extern "C" */
