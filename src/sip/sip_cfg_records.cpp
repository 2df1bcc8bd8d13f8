/*
 * The GB/T 28181 configuration records (sip_cfg_records.h).
 */
#include "src/sip/sip_cfg_records.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/bp/bp_types.h"
#include "platform/cfg/cfg_handler.h"

namespace {

const CFG_SIP_S s_stSipDefault = {.u8HeartBeatCount = 3,
                                  .au8Reserved = {},
                                  .u16SipPort = 0,
                                  .u16HeartBeatInterval = 60,
                                  .szLocalDomain = "34020000002000000001"};

/* ---- 118: stored bytes, with 131's port and code laid over them ---- */

uint32_t GbDomainGet(void *pRecord)
{
    // Reads the stored bytes straight into the caller's record, so when the read of 131 fails
    // after it, the caller already holds them with the port and code still as stored.
    auto *pst = static_cast<CFG_GB_DOMAIN_S *>(pRecord);
    uint32_t u32Ret = Cfg_Get(CFG_GB_DOMAIN_STORE_CMD, pst);
    CFG_SIP_S stSip{};
    if (u32Ret == BP_OK)
        u32Ret = Cfg_Get(CFG_SIP_CMD, &stSip);
    // Catches an error of either read; 131 is read only once the stored bytes have come back.
    if (u32Ret != BP_OK)
        return u32Ret;
    pst->u16SipPort = stSip.u16SipPort;
    // Keeps the copy below from running past either field if one of them is ever resized alone.
    static_assert(sizeof(pst->szDeviceId) == sizeof(stSip.szLocalDomain));
    memcpy(pst->szDeviceId, stSip.szLocalDomain, sizeof(pst->szDeviceId));
    // The code in 131 may fill all 48 bytes without a terminator; ending it here leaves at most 47
    // characters.
    pst->szDeviceId[sizeof(pst->szDeviceId) - 1] = '\0';
    return BP_OK;
}

// Writes under the separate store id, because 118 is the id this handler itself serves. The port
// and own code in the record are stored as given, but GbDomainGet lays 131's values over them on
// each read.
uint32_t GbDomainSet(const void *pRecord)
{
    return Cfg_Set(CFG_GB_DOMAIN_STORE_CMD, pRecord);
}

const CFG_HANDLER_S s_stGbDomainHandler = {.pfnGet = GbDomainGet, .pfnSet = GbDomainSet};

/* ---- 119: one list per kind ---- */

uint32_t CodeListEncode(const void *pRecord, CFG_SINK_S *pstSink)
{
    // A stored list is its count followed by the entries back to back: two camera entries give the
    // count 2 and 160 bytes. The kind is not written into it, since the descriptor makes u16Kind
    // the key of the record.
    const auto *pst = static_cast<const GB_CODE_LIST_QUERY_S *>(pRecord);
    const uint32_t u32Size = SIP_GbEntrySize(pst->u16Kind);
    // An empty list may come with a null pEntries. The count limit also keeps the size product
    // small: 4096 camera entries are 327680 bytes.
    if (u32Size == 0 || pst->u16Num > GB_CODE_LIST_MAX || (pst->u16Num != 0 && pst->pEntries == nullptr))
        return BP_E_PARAM;
    uint32_t u32Ret = Cfg_SinkPutU32(pstSink, pst->u16Num);
    if (u32Ret == BP_OK && pst->u16Num != 0)
        u32Ret = Cfg_SinkPut(pstSink, pst->pEntries, u32Size * pst->u16Num);
    return u32Ret;
}

// On entry u16Num is the room in pEntries, on success the number of entries filled in. The kind
// must be set by the caller, as the entry size depends on it.
uint32_t CodeListDecode(CFG_SOURCE_S *pstSrc, void *pRecord)
{
    auto *pst = static_cast<GB_CODE_LIST_QUERY_S *>(pRecord);
    const uint32_t u32Size = SIP_GbEntrySize(pst->u16Kind);
    uint32_t u32Num = 0;
    // The count is held against the room before it is multiplied, so the product stays within 32
    // bits. The bytes left must be exactly that many entries, which refuses a list cut short or
    // written with another entry size. All of this comes before the first byte goes into pEntries.
    if (u32Size == 0 || Cfg_SourceGetU32(pstSrc, &u32Num) != BP_OK || u32Num > pst->u16Num ||
        (u32Num != 0 && pst->pEntries == nullptr) || Cfg_SourceLeft(pstSrc) != u32Num * u32Size)
        return BP_E_PARAM;
    if (u32Num != 0 && Cfg_SourceGet(pstSrc, pst->pEntries, u32Num * u32Size) != BP_OK)
        return BP_E_PARAM;
    pst->u16Num = static_cast<uint16_t>(u32Num);
    return BP_OK;
}

const CFG_CODEC_S s_stCodeListCodec = {.pfnEncode = CodeListEncode, .pfnDecode = CodeListDecode};

/* The whole list of a kind; empty when never written. A small room is
 * tried first: most lists are short, and the full room is 320 KiB. */
uint32_t ReadKind(uint32_t u32Kind, std::vector<uint8_t> *pvec, uint32_t *pu32Num)
{
    const uint32_t u32Size = SIP_GbEntrySize(u32Kind);
    if (u32Size == 0)
        return BP_E_PARAM;
    uint32_t u32Ret = BP_E_PARAM;
    // A list of 300 entries is refused with BP_E_PARAM at room 256 and read again at 4096. A short
    // camera list thus costs 20480 bytes instead of 327680.
    for (uint32_t u32Room : {256u, GB_CODE_LIST_MAX}) {
        try {
            // The vector keeps the size of the room, not of the list. Callers must go by *pu32Num;
            // what lies after those entries is not part of the list.
            pvec->assign(static_cast<size_t>(u32Size) * u32Room, 0);
        } catch (const std::bad_alloc &) {
            return BP_E_NOMEM;
        }
        GB_CODE_LIST_QUERY_S stQ = {.u16Kind = static_cast<uint16_t>(u32Kind),
                                    .u16Num = static_cast<uint16_t>(u32Room),
                                    .pEntries = pvec->data()};
        u32Ret = Cfg_Get(CFG_GB_CODE_LIST_CMD, &stQ);
        *pu32Num = u32Ret == BP_OK ? stQ.u16Num : 0;
        // BP_E_PARAM is what CodeListDecode returns for too little room, so it alone leads to the
        // larger try. Success, a missing record or another error ends the loop.
        if (u32Ret != BP_E_PARAM)
            break;
    }
    // A kind without a record counts as an empty list, with *pu32Num already 0. DevSet relies on
    // this to add the first entry of a kind.
    return u32Ret == CFG_E_NOREC ? BP_OK : u32Ret;
}

/* ---- 120: entries by resource code ---- */

/* Read-modify-write of a kind's list through 120 is one step for every
 * writer of this process. */
std::mutex s_mtxCodeList;

/* How well an entry's resource code matches a wanted key: 0 not at all,
 * 1 by the key's own bytes (an entry stored with more of the resource code
 * than its key), 2 exactly. The key of a camera channel is its channel;
 * that of an alarm input its device type, mapping and number. */
int KeyMatch(uint32_t u32Kind, const uint8_t *pu8Have, const uint8_t *pu8Want)
{
    if (memcmp(pu8Have, pu8Want, sizeof(VMP_RES_CODE_S)) == 0)
        return 2;
    // The entries are plain bytes in a buffer, so the codes are copied into locals before their
    // fields are used.
    VMP_RES_CODE_S stHave{}, stWant{};
    memcpy(&stHave, pu8Have, sizeof(stHave));
    memcpy(&stWant, pu8Want, sizeof(stWant));
    // Both sides are cut down to the key. A camera stored with channel 5 and a device type differs
    // from a bare channel 5 in the full comparison, but both become channel 5 here and give 1.
    const VMP_RES_CODE_S stA = SIP_GbEntryKey(u32Kind, stHave);
    const VMP_RES_CODE_S stB = SIP_GbEntryKey(u32Kind, stWant);
    return memcmp(&stA, &stB, sizeof(stA)) == 0 ? 1 : 0;
}

/* The entry of the list (u32Num entries) that holds a key, the exact one
 * first; -1 for none. */
int64_t FindEntry(uint32_t u32Kind, const uint8_t *pu8List, uint32_t u32Num, const uint8_t *pu8Want)
{
    // With u32Num 0 the list is not touched, so pu8List may then be null, as it can be for a
    // vector still empty.
    const uint32_t u32Size = SIP_GbEntrySize(u32Kind);
    int64_t s64Found = -1;
    for (uint32_t j = 0; j < u32Num; j++) {
        const int s32Match = KeyMatch(u32Kind, pu8List + static_cast<size_t>(j) * u32Size, pu8Want);
        if (s32Match == 2)
            return j;
        // Only the first loose match is remembered, and the scan goes on in case an exact one
        // follows. If entry 0 matches loosely and entry 3 exactly, the result is 3.
        if (s32Match == 1 && s64Found < 0)
            s64Found = j;
    }
    return s64Found;
}

// The caller's entries are both question and answer: the first bytes of each name the wanted key,
// and the found entry is then written over them.
uint32_t DevGet(void *pRecord)
{
    auto *pst = static_cast<GB_DEV_QUERY_S *>(pRecord);
    const uint32_t u32Size = SIP_GbEntrySize(pst->u8Kind);
    if (u32Size == 0 || pst->u16Num == 0 || pst->pEntries == nullptr)
        return BP_E_PARAM;
    std::vector<uint8_t> vec;
    uint32_t u32Num = 0;
    uint32_t u32Ret = ReadKind(pst->u8Kind, &vec, &u32Num);
    if (u32Ret != BP_OK)
        return u32Ret;
    auto *pu8Out = static_cast<uint8_t *>(pst->pEntries);
    for (uint32_t i = 0; i < pst->u16Num; i++) {
        uint8_t *pu8Want = pu8Out + static_cast<size_t>(i) * u32Size;
        const int64_t s64At = FindEntry(pst->u8Kind, vec.data(), u32Num, pu8Want);
        // Stops at the first missing key. Entries before it are already filled, while it and those
        // after it still hold what the caller gave.
        if (s64At < 0)
            return CFG_E_NOREC;
        memcpy(pu8Want, vec.data() + static_cast<size_t>(s64At) * u32Size, u32Size);
        /* the entry as its key names it */
        VMP_RES_CODE_S stKey{};
        memcpy(&stKey, pu8Want, sizeof(stKey));
        // The match may be a loose one, so the resource code goes out reduced to its key, whatever
        // longer form was stored or asked for.
        stKey = SIP_GbEntryKey(pst->u8Kind, stKey);
        memcpy(pu8Want, &stKey, sizeof(stKey));
    }
    return BP_OK;
}

// Merges the given entries into a copy of the kind's list and stores the whole list once at the
// end. An error on the way leaves the stored list as it was.
uint32_t DevSet(const void *pRecord)
{
    const auto *pst = static_cast<const GB_DEV_QUERY_S *>(pRecord);
    const uint32_t u32Size = SIP_GbEntrySize(pst->u8Kind);
    if (u32Size == 0 || pst->u16Num == 0 || pst->pEntries == nullptr)
        return BP_E_PARAM;
    // Held from the read to the Cfg_Set. Otherwise two writers could start from the same list, and
    // the later one would drop the other's additions.
    std::lock_guard<std::mutex> lk(s_mtxCodeList);
    std::vector<uint8_t> vec;
    uint32_t u32Num = 0;
    uint32_t u32Ret = ReadKind(pst->u8Kind, &vec, &u32Num);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Sizes the buffer to the stored entries plus the given ones, capped at the list limit: 10
    // stored and 3 given make 13 slots. This may shrink the room ReadKind left, but never below
    // the stored entries.
    try {
        /* room for every given entry as an addition */
        vec.resize(static_cast<size_t>(u32Size) * std::min<uint32_t>(GB_CODE_LIST_MAX, u32Num + pst->u16Num));
    } catch (const std::bad_alloc &) {
        return BP_E_NOMEM;
    }
    const auto *pu8In = static_cast<const uint8_t *>(pst->pEntries);
    for (uint32_t i = 0; i < pst->u16Num; i++) {
        const uint8_t *pu8New = pu8In + static_cast<size_t>(i) * u32Size;
        const int64_t s64At = FindEntry(pst->u8Kind, vec.data(), u32Num, pu8New);
        // A key not found takes the slot just after the last entry; j equal to u32Num therefore
        // means an addition.
        const uint32_t j = s64At < 0 ? u32Num : static_cast<uint32_t>(s64At);
        // With 4095 stored and two new keys, the first takes slot 4095 and the second is refused,
        // so neither is stored. Replacing an entry still works in a full list.
        if (static_cast<size_t>(j + 1) * u32Size > vec.size())
            return BP_E_PARAM; /* the list is full */
        uint8_t *pu8Slot = vec.data() + static_cast<size_t>(j) * u32Size;
        memcpy(pu8Slot, pu8New, u32Size);
        VMP_RES_CODE_S stKey{};
        memcpy(&stKey, pu8Slot, sizeof(stKey));
        stKey = SIP_GbEntryKey(pst->u8Kind, stKey);
        memcpy(pu8Slot, &stKey, sizeof(stKey));
        // Counted at once, so that FindEntry sees the addition for the next given entry. A key
        // given twice in one call ends as one entry with the later contents.
        if (j == u32Num)
            u32Num++;
    }
    GB_CODE_LIST_QUERY_S stQ = {
        .u16Kind = pst->u8Kind, .u16Num = static_cast<uint16_t>(u32Num), .pEntries = vec.data()};
    return Cfg_Set(CFG_GB_CODE_LIST_CMD, &stQ);
}

const CFG_HANDLER_S s_stDevHandler = {.pfnGet = DevGet, .pfnSet = DevSet};

/* ---- 121: look-up by code ---- */

constexpr size_t kCodeCompared = 46;

// Ignores the kind and count given. The caller's entry must have room for a full 80-byte camera
// entry, whichever kind is found.
uint32_t DevByIdGet(void *pRecord)
{
    auto *pst = static_cast<GB_DEV_QUERY_S *>(pRecord);
    if (pst->pEntries == nullptr)
        return BP_E_PARAM;
    auto *pu8Out = static_cast<uint8_t *>(pst->pEntries);
    // One byte longer than what is copied, so the wanted code is terminated even when all 46 bytes
    // are used. It is also a copy of its own, as the caller's entry is overwritten by the result.
    char szWant[kCodeCompared + 1] = {};
    memcpy(szWant, pu8Out + sizeof(VMP_RES_CODE_S), kCodeCompared);
    // An empty code would otherwise match the first entry stored without one.
    if (szWant[0] == '\0')
        return CFG_E_NOREC;
    // The order decides when kinds share a code: the camera wins over the alarm input. An error
    // reading one kind ends the search without trying the next.
    for (uint32_t u32Kind : {GB_CODE_KIND_CAMERA, GB_CODE_KIND_ALARM_IN, GB_CODE_KIND_AUDIO_OUT}) {
        std::vector<uint8_t> vec;
        uint32_t u32Num = 0;
        uint32_t u32Ret = ReadKind(u32Kind, &vec, &u32Num);
        if (u32Ret != BP_OK)
            return u32Ret;
        const uint32_t u32Size = SIP_GbEntrySize(u32Kind);
        for (uint32_t j = 0; j < u32Num; j++) {
            const uint8_t *pu8Have = vec.data() + static_cast<size_t>(j) * u32Size;
            // Compares up to the terminator or 46 characters; the last two bytes of the 48-byte
            // field play no part.
            if (strncmp(reinterpret_cast<const char *>(pu8Have + sizeof(VMP_RES_CODE_S)), szWant, kCodeCompared) == 0) {
                // Clears all 80 bytes first, so an audio output entry of 56 bytes is followed by
                // 24 zeros rather than by the caller's old bytes.
                memset(pu8Out, 0, sizeof(GB_CAM_CODE_S));
                memcpy(pu8Out, pu8Have, u32Size);
                pst->u8Kind = static_cast<uint8_t>(u32Kind);
                return BP_OK;
            }
        }
    }
    return CFG_E_NOREC;
}

uint32_t DevByIdSet(const void *)
{
    return BP_E_PARAM;
}

const CFG_HANDLER_S s_stDevByIdHandler = {.pfnGet = DevByIdGet, .pfnSet = DevByIdSet};

/* The descriptor of an id served by a handler: size and name only. */
constexpr CFG_DESC_S HandlerDesc(uint32_t u32Id, uint32_t u32Size, const char *pszName)
{
    return {.u32CfgId = u32Id, .u32Size = u32Size, .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = nullptr,
            .pszName = pszName, .pstCodec = nullptr, .u32Flags = 0, .u32Key2Offset = 0, .u32Key2Len = 0,
            .u32ViewOf = 0, .u32ViewHead = 0};
}

// The records that hold data are 131, 9118 and 119. The rows made by HandlerDesc describe 118, 120
// and 121, which also need their functions from SIP_RegCfgHandlers.
const CFG_DESC_S s_astDescs[] = {
    {.u32CfgId = CFG_SIP_CMD,
     .u32Size = sizeof(CFG_SIP_S),
     .u32KeyOffset = 0,
     .u32KeyLen = 0,
     .pDefault = &s_stSipDefault,
     .pszName = "sip",
     .pstCodec = nullptr,
     .u32Flags = 0,
     .u32Key2Offset = 0,
     .u32Key2Len = 0},
    {.u32CfgId = CFG_GB_DOMAIN_STORE_CMD,
     .u32Size = sizeof(CFG_GB_DOMAIN_S),
     .u32KeyOffset = 0,
     .u32KeyLen = 0,
     .pDefault = nullptr,
     .pszName = "gb_domain",
     .pstCodec = nullptr,
     .u32Flags = 0,
     .u32Key2Offset = 0,
     .u32Key2Len = 0},
    HandlerDesc(CFG_GB_DOMAIN_CMD, sizeof(CFG_GB_DOMAIN_S), "gb_domain_read"),
    {.u32CfgId = CFG_GB_CODE_LIST_CMD,
     .u32Size = sizeof(GB_CODE_LIST_QUERY_S),
     .u32KeyOffset = offsetof(GB_CODE_LIST_QUERY_S, u16Kind),
     .u32KeyLen = sizeof(uint16_t),
     .pDefault = nullptr,
     .pszName = "gb_code_list",
     .pstCodec = &s_stCodeListCodec,
     .u32Flags = 0,
     .u32Key2Offset = 0,
     .u32Key2Len = 0},
    HandlerDesc(CFG_GB_DEV_CMD, sizeof(GB_DEV_QUERY_S), "gb_dev"),
    HandlerDesc(CFG_GB_DEV_CMD_BY_ID, sizeof(GB_DEV_QUERY_S), "gb_dev_by_id"),
};

} // namespace

// A new kind needs its size here, its key in SIP_GbEntryKey and a place in the kind loops of
// DevByIdGet and SIP_KeyCodeListsByEntry.
uint32_t SIP_GbEntrySize(uint32_t u32Kind)
{
    switch (u32Kind) {
    case GB_CODE_KIND_CAMERA:
        return sizeof(GB_CAM_CODE_S);
    case GB_CODE_KIND_ALARM_IN:
        return sizeof(GB_ALARM_IN_CODE_S);
    case GB_CODE_KIND_AUDIO_OUT:
        return sizeof(GB_AUDIO_OUT_CODE_S);
    default:
        // Callers take 0 as the sign of an unknown kind and refuse the request.
        return 0;
    }
}

VMP_RES_CODE_S SIP_GbEntryKey(uint32_t u32Kind, const VMP_RES_CODE_S &stRes)
{
    // Starts from zeros so that keys can be compared with memcmp; bytes outside the key must not
    // differ. Reducing a key again gives the same key.
    VMP_RES_CODE_S st{};
    switch (u32Kind) {
    case GB_CODE_KIND_CAMERA:
    case GB_CODE_KIND_AUDIO_OUT:
        st.u8ChlID = stRes.u8ChlID;
        break;
    case GB_CODE_KIND_ALARM_IN:
        st.u8DevType = stRes.u8DevType;
        st.u8MappingChlIndex = stRes.u8MappingChlIndex;
        st.u8ChlID = stRes.u8ChlID;
        break;
    default:
        st = stRes;
        break;
    }
    return st;
}

uint32_t SIP_KeyCodeListsByEntry(uint32_t *pu32Rekeyed)
{
    uint32_t u32Rekeyed = 0;
    // Held across all kinds, so a DevSet cannot change a list between its read and its rewrite.
    std::lock_guard<std::mutex> lk(s_mtxCodeList);
    for (uint32_t u32Kind : {GB_CODE_KIND_CAMERA, GB_CODE_KIND_ALARM_IN, GB_CODE_KIND_AUDIO_OUT}) {
        std::vector<uint8_t> vec;
        uint32_t u32Num = 0;
        uint32_t u32Ret = ReadKind(u32Kind, &vec, &u32Num);
        if (u32Ret != BP_OK)
            return u32Ret;
        const uint32_t u32Size = SIP_GbEntrySize(u32Kind);
        /* Each key once, keyed as its readers look it up; of two entries of
         * one key the one already keyed so is the one readers found. */
        std::vector<uint8_t> vecOut;
        uint32_t u32Out = 0;
        bool bChanged = false;
        for (uint32_t j = 0; j < u32Num; j++) {
            const uint8_t *pu8 = vec.data() + static_cast<size_t>(j) * u32Size;
            VMP_RES_CODE_S stRes{};
            memcpy(&stRes, pu8, sizeof(stRes));
            const VMP_RES_CODE_S stKey = SIP_GbEntryKey(u32Kind, stRes);
            // Searches the list as it was read, so each key has one winner. If entry 0 has channel
            // 5 in a longer form and entry 1 is keyed as channel 5, both find 1: entry 0 is
            // dropped and entry 1 kept. Without a keyed entry the first one wins.
            const int64_t s64Best = FindEntry(u32Kind, vec.data(), u32Num, reinterpret_cast<const uint8_t *>(&stKey));
            if (s64Best != static_cast<int64_t>(j) || FindEntry(u32Kind, vecOut.data(), u32Out,
                                                                reinterpret_cast<const uint8_t *>(&stKey)) >= 0) {
                bChanged = true; /* a second entry of the key */
                continue;
            }
            vecOut.insert(vecOut.end(), pu8, pu8 + u32Size);
            if (memcmp(&stKey, &stRes, sizeof(stKey)) != 0) {
                // u32Out is not yet raised, so this is the entry just appended; only its resource
                // code changes.
                memcpy(vecOut.data() + static_cast<size_t>(u32Out) * u32Size, &stKey, sizeof(stKey));
                bChanged = true;
            }
            u32Out++;
        }
        // A list already keyed is not written again, so a further run over the same lists stores
        // nothing.
        if (!bChanged)
            continue;
        GB_CODE_LIST_QUERY_S stQ = {.u16Kind = static_cast<uint16_t>(u32Kind),
                                    .u16Num = static_cast<uint16_t>(u32Out),
                                    .pEntries = vecOut.empty() ? nullptr : vecOut.data()};
        // On failure the kinds before this one stay rewritten, and *pu32Rekeyed is left unset.
        if ((u32Ret = Cfg_Set(CFG_GB_CODE_LIST_CMD, &stQ)) != BP_OK)
            return u32Ret;
        // Counts the entries read, dropped ones included: a list of 10 with one duplicate adds 10,
        // though 9 are stored.
        u32Rekeyed += u32Num;
    }
    if (pu32Rekeyed != nullptr)
        *pu32Rekeyed = u32Rekeyed;
    return BP_OK;
}

// The table is static, so the pointer stays valid and the caller must not free it.
const CFG_DESC_S *SIP_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(s_astDescs) / sizeof(s_astDescs[0]);
    return s_astDescs;
}

// Stops at the first refusal and returns its error; handlers registered before it are not taken
// back.
uint32_t SIP_RegCfgHandlers()
{
    uint32_t u32Ret = Cfg_RegHandler(CFG_GB_DOMAIN_CMD, &s_stGbDomainHandler);
    if (u32Ret == BP_OK)
        u32Ret = Cfg_RegHandler(CFG_GB_DEV_CMD, &s_stDevHandler);
    if (u32Ret == BP_OK)
        u32Ret = Cfg_RegHandler(CFG_GB_DEV_CMD_BY_ID, &s_stDevByIdHandler);
    return u32Ret;
}
