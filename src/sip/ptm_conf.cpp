/*
 * GB/T 28181 configuration accessors and number mappings (ptm.h).
 */
#include <cstring>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "platform/bp/bp_mod.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "src/conf/conf_boolean.h"
#include "src/frame/core_res.h"
#include "src/sip/ptm.h"

// Moves GB/T 28181 settings between callers and the configuration module, and translates recorder
// numbers to and from the numbers the standard uses. The device code accessors fill a resource key
// in a record, wrap it in a one-entry query and let Cfg_Get complete the same record or Cfg_Set
// store it. Getters log the configuration error and hand back PTM_E_CFG_GET instead, so the real
// cause is only in the log. The mappings work from constant tables and switches, and no function
// here keeps state between calls.
#define PTM_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

namespace {

// A camera is keyed by channel number alone; device type and mapping index stay 0. The number is
// narrowed to 8 bits, so 256 would select the same key as 0.
VMP_RES_CODE_S CamKey(uint32_t u32ChlId)
{
    VMP_RES_CODE_S st{};
    st.u8ChlID = static_cast<uint8_t>(u32ChlId);
    return st;
}

// pEntry is input and output at once: the caller sets stResCode, and the answer arrives in the
// same record. It travels as a void pointer, so the compiler cannot check that the record type
// fits u8Kind.
uint32_t GetOne(uint8_t u8Kind, void *pEntry)
{
    GB_DEV_QUERY_S stQ = {.u8Kind = u8Kind, .u8Reserved = 0, .u16Num = 1, .pEntries = pEntry};
    return Cfg_Get(CFG_GB_DEV_CMD, &stQ);
}

uint32_t SetOne(uint8_t u8Kind, const void *pEntry)
{
    // The query type is shared with the read path and its entry pointer is not const, hence the
    // cast.
    GB_DEV_QUERY_S stQ = {.u8Kind = u8Kind, .u8Reserved = 0, .u16Num = 1, .pEntries = const_cast<void *>(pEntry)};
    return Cfg_Set(CFG_GB_DEV_CMD, &stQ);
}

// Copies a fixed GB_CODE_LEN - 1 bytes without stopping at a NUL, so the source must be at least
// that long and the target must hold GB_CODE_LEN bytes. The last byte is set by hand, which ends
// the text even when the source fills its array.
void CopyCode(char *pszOut, const char *pszIn)
{
    memcpy(pszOut, pszIn, GB_CODE_LEN - 1);
    pszOut[GB_CODE_LEN - 1] = '\0';
}

} // namespace

// Reads straight into the caller's record, without the local copy that the camera and alarm input
// getters use. Rely on its content only after BP_OK.
uint32_t PTM_CONF_GetGBBasicInfo(CFG_GB_DOMAIN_S *pstOut)
{
    if (pstOut == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = Cfg_Get(CFG_GB_DOMAIN_CMD, pstOut);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_CFG_GET, "Failed to cfg_get CFG_GB_DOMAIN_CMD. err is %u.", u32Ret);
        return PTM_E_CFG_GET;
    }
    return BP_OK;
}

uint32_t PTM_CONF_GetSIPInfo(CFG_SIP_S *pstOut)
{
    if (pstOut == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = Cfg_Get(CFG_SIP_CMD, pstOut);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_CFG_GET, "Failed to cfg_get CFG_SIP_CMD.err is %u.", u32Ret);
        return PTM_E_CFG_GET;
    }
    return BP_OK;
}

uint32_t PTM_CONF_GetLoginUserInfo(VMP_USER_LOG_INFO_S *pstOut)
{
    if (pstOut == nullptr)
        return BP_E_PARAM;
    // The login data is a subset of the domain record, so the whole record is read into a local
    // and only the user name and server address are taken over.
    CFG_GB_DOMAIN_S st{};
    uint32_t u32Ret = Cfg_Get(CFG_GB_DOMAIN_CMD, &st);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_CFG_GET, "Failed to cfg_get CFG_GB_DOMAIN_CMD. err is %u.", u32Ret);
        return PTM_E_CFG_GET;
    }
    // The clearing also supplies the terminator: at most sizeof - 1 name bytes are copied after
    // it, without a NUL of their own.
    memset(pstOut, 0, sizeof(*pstOut));
    memcpy(pstOut->szUserName, st.szUserName, strnlen(st.szUserName, sizeof(pstOut->szUserName) - 1));
    pstOut->u32LoginID = 0xFFFFFFFFu;
    pstOut->stUserAddr = st.stServerAddr;
    return BP_OK;
}

uint32_t PTM_CONF_GetCamGBInfoByChnID(uint32_t u32ChlId, GB_CAM_CODE_S *pstOut)
{
    if (pstOut == nullptr)
        return BP_E_PARAM;
    // Working on a local keeps pstOut unchanged when the read fails.
    GB_CAM_CODE_S st{};
    st.stResCode = CamKey(u32ChlId);
    uint32_t u32Ret = GetOne(GB_CODE_KIND_CAMERA, &st);
    if (u32Ret != BP_OK) {
        /* no record: the channel has no GB/T 28181 code, which is no fault */
        PTM_LOG(u32Ret == CFG_E_NOREC ? BP_LOG_DETAIL : BP_LOG_ERROR, PTM_E_CFG_GET,
                "Failed to cfg_get CFG_GB_DEV_CMD. err is %u.", u32Ret);
        // A channel without a code and a failed read give the same result; they differ only in log
        // level, so callers cannot tell them apart.
        return PTM_E_CFG_GET;
    }
    *pstOut = st;
    return BP_OK;
}

// pszCode must have room for GB_CODE_LEN bytes and is left untouched on failure.
uint32_t PTM_CONF_GetCamGBCodeByChnID(uint32_t u32ChlId, char *pszCode)
{
    if (pszCode == nullptr)
        return BP_E_PARAM;
    GB_CAM_CODE_S st{};
    uint32_t u32Ret = PTM_CONF_GetCamGBInfoByChnID(u32ChlId, &st);
    if (u32Ret == BP_OK)
        CopyCode(pszCode, st.szCode);
    return u32Ret;
}

// An alarm input needs three key parts: device type, mapping index and its own channel number.
// Each is narrowed to 8 bits before the lookup.
uint32_t PTM_CONF_GetAlarmInputGBInfoByChnID(uint32_t u32ChlId, uint32_t u32MappingChl, uint32_t u32DevType,
                                             GB_ALARM_IN_CODE_S *pstOut)
{
    if (pstOut == nullptr)
        return BP_E_PARAM;
    GB_ALARM_IN_CODE_S st{};
    st.stResCode.u8DevType = static_cast<uint8_t>(u32DevType);
    st.stResCode.u8MappingChlIndex = static_cast<uint8_t>(u32MappingChl);
    st.stResCode.u8ChlID = static_cast<uint8_t>(u32ChlId);
    uint32_t u32Ret = GetOne(GB_CODE_KIND_ALARM_IN, &st);
    if (u32Ret != BP_OK) {
        PTM_LOG(u32Ret == CFG_E_NOREC ? BP_LOG_DETAIL : BP_LOG_ERROR, PTM_E_CFG_GET,
                "Failed to cfg_get CFG_GB_DEV_CMD. err is %u.", u32Ret);
        return PTM_E_CFG_GET;
    }
    *pstOut = st;
    return BP_OK;
}

// Builds the key itself instead of calling PTM_CONF_GetAlarmInputGBInfoByChnID. The outcome for
// the caller is the same, but here a missing record is logged as an error, together with the three
// key parts.
uint32_t PTM_CONF_GetAlarmInputGBCodeByChnID(uint32_t u32ChlId, uint32_t u32MappingChl, uint32_t u32DevType,
                                             char *pszCode)
{
    if (pszCode == nullptr)
        return BP_E_PARAM;
    GB_ALARM_IN_CODE_S st{};
    st.stResCode.u8DevType = static_cast<uint8_t>(u32DevType);
    st.stResCode.u8MappingChlIndex = static_cast<uint8_t>(u32MappingChl);
    st.stResCode.u8ChlID = static_cast<uint8_t>(u32ChlId);
    if (GetOne(GB_CODE_KIND_ALARM_IN, &st) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_CFG_GET, "Failed to cfg_get CFG_GB_DEV_CMD.ChlID %u,mappingID %u,devtype %u.",
                u32ChlId, u32MappingChl, u32DevType);
        return PTM_E_CFG_GET;
    }
    CopyCode(pszCode, st.szCode);
    return BP_OK;
}

// The entry must arrive with stResCode already filled, because nothing is added to it here. Unlike
// the getters, the setters for codes return the result of Cfg_Set unchanged.
uint32_t PTM_CONF_SetCamGBInfoByChnID(const GB_CAM_CODE_S *pstEntry)
{
    if (pstEntry == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = SetOne(GB_CODE_KIND_CAMERA, pstEntry);
    if (u32Ret != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to set CFG_GB_DEV_CMD. err is [%d].", static_cast<int>(CFG_GB_DEV_CMD));
    return u32Ret;
}

uint32_t PTM_CONF_SetAlarmInGbInfoByChlId(const GB_ALARM_IN_CODE_S *pstEntry)
{
    if (pstEntry == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = SetOne(GB_CODE_KIND_ALARM_IN, pstEntry);
    if (u32Ret != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to set sub gb code of MappingChlIndex [%u] ChlId [%u].",
                pstEntry->stResCode.u8MappingChlIndex, pstEntry->stResCode.u8ChlID);
    return u32Ret;
}

// Writes one switch-input record for each input 1 to 8 of a camera. A failed write is logged and
// the loop goes on, so the caller is not told about it. pszFail is used as a format string and
// must take exactly two unsigned values: the camera channel, then the input number.
void PTM_CONF_DisableAlarmIn(uint32_t u32CamChl, const char *pszFail)
{
    for (uint8_t u8In = 1; u8In <= 8; u8In++) {
        CFG_IPC_SWITCH_IN_S st{};
        st.stResCode.u8DevType = 17;
        // The camera channel goes into the mapping index and the input number into the channel
        // field; swapping them would address other records.
        st.stResCode.u8MappingChlIndex = static_cast<uint8_t>(u32CamChl);
        st.stResCode.u8ChlID = u8In;
        st.u32Known = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The format comes from a parameter, which the compiler cannot check, so the warning is
        // switched off around this one call.
        if (Cfg_Set(CFG_IPC_SWITCH_IN_CMD, &st) != BP_OK)
            BP_LOG(BP_LOG_ERROR, BP_E_GENERAL, BP_LOG_CHL_CORE, pszFail, u32CamChl, static_cast<uint32_t>(u8In));
#pragma GCC diagnostic pop
    }
}

// The reverse lookup, from code to resource key. The four outputs are written together and only on
// success.
uint32_t PTM_CONF_GetResIDByGBCode(const char *pszCode, uint8_t *pu8ChlId, uint8_t *pu8Kind, uint8_t *pu8DevType,
                                   uint8_t *pu8MappingChl)
{
    if (pszCode == nullptr || pu8ChlId == nullptr || pu8Kind == nullptr || pu8DevType == nullptr ||
        pu8MappingChl == nullptr)
        return BP_E_PARAM;
    // The code is the search key here and stResCode the answer. At most 46 characters of pszCode
    // are used; anything longer is cut.
    GB_CAM_CODE_S st{};
    (void)BP_snprintf(st.szCode, sizeof(st.szCode), "%.46s", pszCode);
    // The kind goes in as 0 and is read back from the query after the call, so stQ has to outlive
    // Cfg_Get just like the entry.
    GB_DEV_QUERY_S stQ = {.u8Kind = 0, .u8Reserved = 0, .u16Num = 1, .pEntries = &st};
    uint32_t u32Ret = Cfg_Get(CFG_GB_DEV_CMD_BY_ID, &stQ);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_CFG_GET, "Failed to cfg_get CFG_GB_DEV_CMD_BY_ID. err is %u.", u32Ret);
        return PTM_E_CFG_GET;
    }
    *pu8ChlId = st.stResCode.u8ChlID;
    *pu8Kind = stQ.u8Kind;
    *pu8DevType = st.stResCode.u8DevType;
    *pu8MappingChl = st.stResCode.u8MappingChlIndex;
    return BP_OK;
}

namespace {

// Resource key followed by the four resolution values, passed to the configuration module as a
// bare pointer.
struct PTM_RESOLUTION_S {
    VMP_RES_CODE_S stResCode;
    uint32_t au32Code[4];
};
// Cfg_Get and Cfg_Set receive no size for this record, so a layout change that alters its length
// has to stop the build here.
static_assert(sizeof(PTM_RESOLUTION_S) == 24);
constexpr uint32_t kCfgGbResolution = 213;

// Channels count from 0 up to the sum of both channel counts. With 4 and 8 channels, 0 to 11 pass
// and 12 is refused.
bool ChlValid(uint32_t u32Chl)
{
    if (u32Chl < DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM())
        return true;
    PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Chl ID %u invalid.", u32Chl);
    return false;
}

} // namespace

uint32_t PTM_GetChlResolutionInfo(uint32_t u32Chl, uint32_t au32Res[4])
{
    if (au32Res == nullptr || !ChlValid(u32Chl))
        return BP_E_PARAM;
    PTM_RESOLUTION_S st{};
    // CORE_GetChlResCode is asked with a number counted from 1, while this interface counts from
    // 0: channel 0 becomes 1.
    CORE_GetChlResCode(u32Chl + 1, &st.stResCode);
    if (Cfg_Get(kCfgGbResolution, &st) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_CFG_GET, "Failed to cfg_get CFG_GB_RESOLUTION_CMD.");
        return PTM_E_CFG_GET;
    }
    memcpy(au32Res, st.au32Code, sizeof(st.au32Code));
    return BP_OK;
}

// Stores the four values as one record, so a caller changing a single value should first read the
// others with PTM_GetChlResolutionInfo. A failed write is reported with PTM_E_CFG_GET too.
uint32_t PTM_SetResolutionInfo(uint32_t u32Chl, const uint32_t au32Res[4])
{
    if (au32Res == nullptr || !ChlValid(u32Chl))
        return BP_E_PARAM;
    PTM_RESOLUTION_S st{};
    CORE_GetChlResCode(u32Chl + 1, &st.stResCode);
    memcpy(st.au32Code, au32Res, sizeof(st.au32Code));
    if (Cfg_Set(kCfgGbResolution, &st) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, PTM_E_CFG_GET, "Failed to cfg_set CFG_GB_RESOLUTION_CMD.");
        return PTM_E_CFG_GET;
    }
    return BP_OK;
}

/* ---- Mappings ---- */

namespace {

struct ALARM_TO_GB_S {
    uint32_t u32Type;
    uint8_t u8Method;
    uint16_t u16GbType;
};
// Rows are recorder type, alarm method, GB type. The table is not the mirror of
// PTM_TransAlarmTypeFromGB: types 2, 4, 403 and 411 can be sent, but their pairs are refused when
// received.
const ALARM_TO_GB_S s_astAlarmToGb[] = {
    {1, 5, 2}, {2, 2, 1}, {4, 2, 0}, {5, 7, 1001}, {6, 5, 5}, {7, 5, 1000}, {8, 5, 6}, {403, 6, 1}, {411, 2, 3},
};

// The position in this list is the index handed out, so inserting an entry shifts the ones behind
// it. The literals 14 (offset 0) and 29 (offset 570) in PTM_SwitchTimeEnum depend on this order.
const int16_t s_as16ZoneMinutes[] = {-720, -660, -600, -540, -480, -420, -360, -300, -270, -240, -210, -180,
                                     -120, -60,  0,    60,   120,  180,  210,  240,  270,  300,  330,  345,
                                     360,  390,  420,  480,  540,  570,  600,  660,  720,  780};

} // namespace

// Scans the table for the type; 5, for example, gives method 7 and GB type 1001. Both outputs stay
// untouched when no row matches.
uint32_t PTM_TransAlarmTypeToGB(uint32_t u32AlarmType, uint8_t *pu8Method, uint16_t *pu16GbType)
{
    if (pu8Method == nullptr || pu16GbType == nullptr)
        return BP_E_NULL;
    for (const auto &st : s_astAlarmToGb) {
        if (st.u32Type == u32AlarmType) {
            *pu8Method = st.u8Method;
            *pu16GbType = st.u16GbType;
            return BP_OK;
        }
    }
    PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid alarm type %u.", u32AlarmType);
    return BP_E_PARAM;
}

// Maps a received method and type pair to a recorder alarm type. The refusals share the result
// BP_E_PARAM and leave the output alone; only the log level separates a valid pair that is not
// taken from an invalid one.
uint32_t PTM_TransAlarmTypeFromGB(uint32_t u32Method, uint32_t u32GbType, uint32_t u32EventType,
                                  uint16_t *pu16AlarmType)
{
    if (pu16AlarmType == nullptr)
        return BP_E_NULL;
    bool bKnown = false; /* a valid pair the recorder does not take */
    switch (u32Method) {
    case 5:
        switch (u32GbType) {
        case 2:
            *pu16AlarmType = 1;
            return BP_OK;
        case 5:
            *pu16AlarmType = 6;
            return BP_OK;
        // The only pair for which the event type matters: 1 gives 8, anything else 1008.
        case 6:
            *pu16AlarmType = u32EventType == 1 ? 8 : 1008;
            return BP_OK;
        case 1000:
            *pu16AlarmType = 7;
            return BP_OK;
        default:
            bKnown = u32GbType == 1 || u32GbType == 3 || u32GbType == 4 || (u32GbType >= 7 && u32GbType <= 11);
            break;
        }
        break;
    case 7:
        if (u32GbType == 1001) {
            *pu16AlarmType = 5;
            return BP_OK;
        }
        break;
    case 2:
        bKnown = u32GbType >= 1 && u32GbType <= 5;
        break;
    case 6:
        bKnown = u32GbType == 1 || u32GbType == 2;
        break;
    case 1:
    case 3:
    case 4:
        // These methods are turned down without looking at the GB type.
        PTM_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Not supported alarm method %u.", u32Method);
        return BP_E_PARAM;
    default:
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid alarm method %u.", u32Method);
        return BP_E_PARAM;
    }
    if (bKnown)
        PTM_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Not supported alarm type %u,method %u.", u32GbType, u32Method);
    else
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid alarm type %u,method %u.", u32GbType, u32Method);
    return BP_E_PARAM;
}

// Rewrites the minor number in place, depending on the major one. A minor number without a mapping
// keeps its value, and so does one under an unknown major number, which is also logged.
void PTM_TransEventType(uint32_t u32Major, uint32_t *pu32Minor)
{
    if (pu32Minor == nullptr)
        return;
    const uint32_t u32Minor = *pu32Minor;
    switch (u32Major) {
    case 1: {
        // The position in the list is the new number, so 256 becomes 2. The loop compares with the
        // saved original, so a value already rewritten is not matched again.
        const uint32_t au32From[] = {64, 128, 256, 1024, 2048};
        for (uint32_t i = 0; i < 5; i++) {
            if (u32Minor == au32From[i])
                *pu32Minor = i;
        }
        break;
    }
    case EVENT_TYPE_MAJOR_GB_CONF:
        // The minor number is a bit mask here and 0x80 wins: with both bits set the result is 5.
        if ((u32Minor & 0x80) != 0)
            *pu32Minor = 5;
        else if ((u32Minor & 0x100) != 0)
            *pu32Minor = 6;
        break;
    case 0:
        if (u32Minor == 2)
            *pu32Minor = 3;
        else if (u32Minor == 1002)
            *pu32Minor = 4;
        break;
    default:
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid EvTypeMinor");
        break;
    }
}

// Only exact offsets are accepted: 480 gives index 27, while 481 fails.
uint32_t PTM_SwitchTimeEnum(int32_t s32Minutes, uint8_t *pu8Index)
{
    if (pu8Index == nullptr)
        return BP_E_PARAM;
    if (s32Minutes == 630) { /* shares the index of 570 */
        *pu8Index = 29;
        return BP_OK;
    }
    uint8_t u8Index = 0;
    for (int16_t s16 : s_as16ZoneMinutes) {
        if (s16 == s32Minutes) {
            *pu8Index = u8Index;
            return BP_OK;
        }
        u8Index++;
    }
    *pu8Index = 14;
    // By now the output holds 14, the index of offset 0, so a caller that ignores the error still
    // has a usable index.
    PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error minutes %d.", s32Minutes);
    return BP_E_PARAM;
}

uint32_t PTM_GetDevTypeByGBCode(const char *pszCode, uint32_t *pu32Type)
{
    if (pszCode == nullptr || pu32Type == nullptr)
        return BP_E_NULL;
    // A limit of 21 is enough to tell a code of exactly 20 characters from a longer one without
    // reading further.
    if (strnlen(pszCode, 21) != 20) {
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid GB code %s.", pszCode);
        return BP_E_PARAM;
    }
    // The type is in characters 11 to 13. In 34020000001320000001 they are 132, which gives 0; 134
    // gives 1 and 137 gives 2.
    const char *pcType = pszCode + 10;
    if (strncmp(pcType, "131", 3) == 0 || strncmp(pcType, "132", 3) == 0)
        *pu32Type = 0;
    else if (strncmp(pcType, "134", 3) == 0)
        *pu32Type = 1;
    else if (strncmp(pcType, "137", 3) == 0)
        *pu32Type = 2;
    else {
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unknown res type of GB code %s.", pszCode);
        return BP_E_PARAM;
    }
    return BP_OK;
}

// On entry *pu32Num is the capacity of pu32List, on return the number of entries written. Indexes
// come out in ascending order, and set bits beyond the capacity are dropped silently.
void PTM_BitMaskToIndexList(const uint8_t au8Mask[32], uint32_t *pu32Num, uint32_t *pu32List)
{
    if (au8Mask == nullptr || pu32Num == nullptr || pu32List == nullptr)
        return;
    uint32_t u32Got = 0;
    for (uint32_t k = 0; k < 32 && u32Got < *pu32Num; k++) {
        for (uint32_t b = 0; b < 8 && u32Got < *pu32Num; b++) {
            // Bit 0 of byte 0 is index 1, so bit 2 of byte 1 gives 8 + 2 + 1 = 11.
            if ((au8Mask[k] & (1u << b)) != 0)
                pu32List[u32Got++] = 8 * k + b + 1;
        }
    }
    *pu32Num = u32Got;
}

// pRecord must span PTM_GB_CONF_NOTIFY_LEN bytes, since that length is announced with the event.
// The result of BP_SendEvent is passed back.
uint32_t PTM_SendGbConfEvent(uint32_t hMod, const void *pRecord)
{
    if (pRecord == nullptr)
        return BP_E_PARAM;
    uint32_t u32Minor = 0;
    // The record is untyped here, so the minor number at byte 8 is copied out bytewise, which
    // needs no alignment. It is sent as it stands; PTM_TransEventType is what turns its bits into
    // small numbers for this major type.
    memcpy(&u32Minor, static_cast<const uint8_t *>(pRecord) + 8, sizeof(u32Minor));
    BP_EVENT_S stEvent = {.u32Major = EVENT_TYPE_MAJOR_GB_CONF,
                          .u32Minor = u32Minor,
                          .u32DataLen = PTM_GB_CONF_NOTIFY_LEN,
                          .pData = const_cast<void *>(pRecord)};
    uint32_t u32Ret = BP_SendEvent(hMod, &stEvent);
    if (u32Ret != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send event.");
    return u32Ret;
}

#undef PTM_LOG
