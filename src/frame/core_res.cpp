/*
 * Resource codes, alarm events, arming lists and linkage rules.
 */
#include "src/frame/core_res.h"

#include <cstring>

#include "platform/bp/bp.h"
#include "platform/drv/drv.h"
#include "src/frame/core_mod.h"

namespace {

/* Sizes beyond any board: a stored rule claiming more is damaged. */
constexpr uint32_t kMaxChlWords = 64;
// Counts above these two limits are refused on both writing and reading. 64 words are 2048 channel
// bits and 256 bytes are 2048 output bits, which also keeps the length computed from them small:
// 16 + 112 * 64 + 256 = 7440 bytes, far from wrapping 32 bits.
constexpr uint32_t kMaxAlarmOutBytes = 256;
constexpr uint16_t kLinkRuleFormat = 1;
// Four 16-bit fields (format, alarm type, action flags, a zero) and two 32-bit counts: 4 * 2 + 2 *
// 4 = 16. A change to the head written by CORE_LinkRuleSerialise has to change this value and the
// reads in CORE_LinkRuleParse too.
constexpr uint32_t kLinkRuleHeadLen = 16;

/* List links are overwritten with these before a node is freed, so a
 * stale pointer to it faults visibly. */
const uintptr_t kPoisonNext = 0x00100100u;
const uintptr_t kPoisonPrev = 0x00200200u;

// Keeps the low byte and drops the rest, so a number above 255 wraps: 256 becomes 0 and 257
// becomes 1. The resource code fields filled through it have to stay within 0-255 to remain
// distinct.
uint8_t Low8(uint32_t u32Val) { return static_cast<uint8_t>(u32Val & 0xFFu); }

/* The four fields that name a resource; the others are left as they are. */
void FillResCode(VMP_RES_CODE_S *pstCode, uint32_t u32DevType, uint32_t u32Mapping, uint32_t u32ResType,
                 uint32_t u32Chl)
{
    pstCode->u8DevType = Low8(u32DevType);
    pstCode->u8MappingChlIndex = Low8(u32Mapping);
    pstCode->u8ResType = Low8(u32ResType);
    pstCode->u8ChlID = Low8(u32Chl);
}

/* ---- little-endian cursor ---- */

struct ByteWriter {
    // The writer does not know the size of its buffer and checks no bound. CORE_LinkRuleSerialise
    // compares the buffer with the full length before it creates one.
    uint8_t *pu8;
    size_t ulPos = 0;
    void Put(const void *pData, size_t ulLen)
    {
        memcpy(pu8 + ulPos, pData, ulLen);
        ulPos += ulLen;
    }
    void U16(uint16_t v)
    {
        // The bytes are taken out by shifts, so the stored order does not depend on the host:
        // 0x1234 is written as 0x34, 0x12.
        uint8_t b[2] = {Low8(v), Low8(v >> 8u)};
        Put(b, 2);
    }
    void U32(uint32_t v)
    {
        uint8_t b[4] = {Low8(v), Low8(v >> 8u), Low8(v >> 16u), Low8(v >> 24u)};
        Put(b, 4);
    }
    void Words(const uint32_t *pu32, uint32_t u32Num)
    {
        for (uint32_t i = 0; i < u32Num; ++i)
            U32(pu32[i]);
    }
};

// Counterpart of the writer. The reading methods check no bound themselves: the caller has to
// prove that the bytes are there, with Has or by comparing the total length, before it calls them.
struct ByteReader {
    const uint8_t *pu8;
    size_t ulLen;
    size_t ulPos = 0;
    // Subtracting is safe from wrapping as long as ulPos has not passed ulLen, and it avoids the
    // overflow that ulPos + ulNeed could have with a large ulNeed.
    bool Has(size_t ulNeed) const { return ulLen - ulPos >= ulNeed; }
    uint16_t U16()
    {
        uint16_t v = static_cast<uint16_t>(pu8[ulPos] | (pu8[ulPos + 1] << 8u));
        ulPos += 2;
        return v;
    }
    uint32_t U32()
    {
        // Each byte is widened to 32 unsigned bits before the shift. Without the cast it would be
        // promoted to a signed int, and a top byte of 0x80 or more shifted by 24 would reach the
        // sign bit.
        uint32_t v = static_cast<uint32_t>(pu8[ulPos]) | (static_cast<uint32_t>(pu8[ulPos + 1]) << 8u) |
                     (static_cast<uint32_t>(pu8[ulPos + 2]) << 16u) | (static_cast<uint32_t>(pu8[ulPos + 3]) << 24u);
        ulPos += 4;
        return v;
    }
    /* u32Stored values into an array of u32Room, the rest zeroed. */
    void Words(uint32_t *pu32, uint32_t u32Stored, uint32_t u32Room)
    {
        // Needs u32Stored <= u32Room, or the loop writes past the array. With 1 stored word and
        // room for 2, word 0 is read and word 1 becomes 0, so channels the stored rule did not
        // know are switched off.
        for (uint32_t i = 0; i < u32Stored; ++i)
            pu32[i] = U32();
        for (uint32_t i = u32Stored; i < u32Room; ++i)
            pu32[i] = 0;
    }
    void Bytes(uint8_t *pu8Out, uint32_t u32Stored, uint32_t u32Room)
    {
        // Same padding as in Words, counted in bytes. u32Stored must not exceed u32Room here
        // either, because the length given to memset is an unsigned difference and would wrap to a
        // huge value.
        memcpy(pu8Out, pu8 + ulPos, u32Stored);
        ulPos += u32Stored;
        memset(pu8Out + u32Stored, 0, u32Room - u32Stored);
    }
};

// Tells whether the arrays that the two counts promise are present. A count of 0 needs no array,
// since AllocZeroed gives nullptr for it; this is how a null pointer from a failed allocation is
// told apart from one that is legitimate.
bool RuleArraysSet(const LINK_RULE_S &stRule)
{
    bool bChl = stRule.u32ChlWords == 0 ||
                (stRule.pu32RecChlMap != nullptr && stRule.pu32MonitorChlMap != nullptr &&
                 stRule.pu32PtzChlMap != nullptr && stRule.pu8PtzActType != nullptr && stRule.pu8PtzActNo != nullptr &&
                 stRule.pu8IpcAlarmOutMap != nullptr && stRule.pu32SnapChlMap != nullptr);
    bool bOut = stRule.u32AlarmOutBytes == 0 || stRule.pu8AlarmOutMap != nullptr;
    return bChl && bOut;
}

// Rounds the board's channel and alarm output numbers up to whole bitmap units. With 4 analog and
// 32 digital channels, (36 + 31) / 32 gives 2 words; 9 outputs give (9 + 7) / 8 = 2 bytes. A board
// without outputs still gets 1 byte, while one without channels gets 0 words.
void LinkageSizes(uint32_t *pu32ChlWords, uint32_t *pu32AlarmOutBytes)
{
    uint32_t u32Chl = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    *pu32ChlWords = (u32Chl + 31u) / 32u;
    uint32_t u32Out = (DEV_GET_ALARM_OUT_NUM() + 7u) / 8u;
    *pu32AlarmOutBytes = u32Out == 0 ? 1u : u32Out;
}

// A count of 0 gives nullptr without calling the allocator, so a null result means failure only
// when u32Num is not 0. RuleArraysSet makes that distinction for the rule's arrays.
template <typename T>
T *AllocZeroed(uint32_t u32Num)
{
    if (u32Num == 0)
        return nullptr;
    return static_cast<T *>(BP_MEM_CallocEx(0, u32Num, sizeof(T), __FILE__, __LINE__));
}

// Takes the address of the pointer because BP_MEM_FreeEx expects it in that form. Null entries are
// skipped, which lets CORE_LinkageDeInit clean up a rule that was only partly allocated.
template <typename T>
void FreeArray(T **ppArr)
{
    if (*ppArr != nullptr)
        BP_MEM_FreeEx(ppArr, __FILE__, __LINE__);
}

/* ---- the codec of record 60 ---- */

uint32_t LinkageCfgEncode(const void *pRecord, CFG_SINK_S *pstSink)
{
    // Writes the resource code and then the serialised rule to the sink. The length of the rule is
    // not stored separately: it follows from the counts in its head, and LinkageCfgDecode treats
    // all that comes after the code as the rule.
    const auto *pstCfg = static_cast<const CORE_LINKAGE_CFG_S *>(pRecord);
    uint32_t u32Len = 0;
    // Size query: without a buffer a valid rule answers BP_E_NOMEM and sets u32Len. That code is
    // therefore the expected result here, BP_OK would be a contradiction and becomes BP_E_GENERAL,
    // and other codes are passed on.
    uint32_t u32Ret = CORE_LinkRuleSerialise(&pstCfg->stRule, nullptr, 0, &u32Len);
    if (u32Ret != BP_E_NOMEM)
        return u32Ret == BP_OK ? BP_E_GENERAL : u32Ret;
    auto *pu8Buf = static_cast<uint8_t *>(BP_MEM_MallocEx(0, u32Len, __FILE__, __LINE__));
    if (pu8Buf == nullptr)
        return BP_E_NOMEM;
    u32Ret = CORE_LinkRuleSerialise(&pstCfg->stRule, pu8Buf, u32Len, &u32Len);
    if (u32Ret == BP_OK)
        u32Ret = Cfg_SinkPut(pstSink, &pstCfg->stResCode, sizeof(pstCfg->stResCode));
    if (u32Ret == BP_OK)
        u32Ret = Cfg_SinkPut(pstSink, pu8Buf, u32Len);
    // Reached after success and after a failed serialise or put alike, so the temporary buffer is
    // released on both paths.
    BP_MEM_FreeEx(&pu8Buf, __FILE__, __LINE__);
    return u32Ret;
}

uint32_t LinkageCfgDecode(CFG_SOURCE_S *pstSrc, void *pRecord)
{
    // The rule inside the record must already own its arrays, sized by CORE_LinkageInit, because
    // CORE_LinkRuleParse fills existing arrays and allocates none. A record with zero counts makes
    // it refuse a stored rule that has any channel words.
    auto *pstCfg = static_cast<CORE_LINKAGE_CFG_S *>(pRecord);
    // Read into a local first and copied into the record after the rule has parsed, so a damaged
    // rule leaves the caller's resource code unchanged.
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Cfg_SourceGet(pstSrc, &stCode, sizeof(stCode));
    if (u32Ret != BP_OK)
        return u32Ret;
    u32Ret = CORE_LinkRuleParse(pstSrc->pu8Data + pstSrc->u32Pos, Cfg_SourceLeft(pstSrc), &pstCfg->stRule);
    if (u32Ret != BP_OK)
        return u32Ret;
    // CORE_LinkRuleParse accepts only data of exactly the rule's length, so success means that the
    // whole rest of the source was used. The position has to be moved here because the parser
    // works on a plain pointer.
    pstSrc->u32Pos = pstSrc->u32Len;
    pstCfg->stResCode = stCode;
    return BP_OK;
}

const CFG_CODEC_S s_stLinkageCodec = {
    .pfnEncode = LinkageCfgEncode,
    .pfnDecode = LinkageCfgDecode,
};

// The record contains a rule made of pointers, so its raw bytes would be meaningless once stored;
// the codec writes the arrays' contents instead. The key starts at offset 0, so moving the first
// members of CORE_LINKAGE_CFG_S would change what records are found by.
const CFG_DESC_S s_stLinkageDesc = {
    .u32CfgId = CFG_LINKAGE_CMD,
    .u32Size = sizeof(CORE_LINKAGE_CFG_S),
    .u32KeyOffset = 0,
    .u32KeyLen = CORE_LINKAGE_CFG_KEY_LEN,
    .pDefault = nullptr,
    .pszName = "linkage",
    .pstCodec = &s_stLinkageCodec,
    .u32Flags = 0,
};

} // namespace

/* ---- Resource codes ---------------------------------------------------- */

void CORE_GetChlResCode(uint32_t u32Chl, VMP_RES_CODE_S *pstCode)
{
    if (pstCode == nullptr)
        return;
    // Channels count from 1, analog ones first and IP cameras after them. With 4 analog channels,
    // channel 3 is local with mapping index 3, and channel 6 is a camera with mapping index 2.
    // u8ChlID keeps the overall number in both cases; fields not written here keep the caller's
    // values.
    uint32_t u32Analog = DEV_GET_ACHANN_NUM();
    if (u32Chl <= u32Analog) {
        pstCode->u8DevType = CORE_DEV_TYPE_LOCAL;
        pstCode->u8MappingChlIndex = Low8(u32Chl);
    } else {
        pstCode->u8DevType = CORE_DEV_TYPE_IPC;
        pstCode->u8MappingChlIndex = Low8(u32Chl - u32Analog);
    }
    pstCode->u8ResType = CORE_RES_VIDEO;
    pstCode->u8ChlID = Low8(u32Chl);
}

// Goes the other way from CORE_GetChlResCode for a camera: the caller has set the mapping index
// and the overall channel number is derived from it. With 4 analog channels, mapping index 2 gives
// channel 6. The device type is not written.
void CORE_FillIpcChlResCode(VMP_RES_CODE_S *pstCode)
{
    if (pstCode == nullptr)
        return;
    pstCode->u8ResType = CORE_RES_VIDEO;
    pstCode->u8ChlID = Low8(pstCode->u8MappingChlIndex + DEV_GET_ACHANN_NUM());
}

void CORE_GetAlarmInResCode(uint32_t u32Num, VMP_RES_CODE_S *pstCode)
{
    if (pstCode != nullptr)
        FillResCode(pstCode, CORE_DEV_TYPE_LOCAL, 0, CORE_RES_ALARM_IN, u32Num);
}

// The mapping index names the camera and the channel field the input on that camera, so input 2 of
// camera 3 is shown by CORE_TransResCodeToStr as "D3<-2".
void CORE_GetIpcAlarmInResCode(uint32_t u32IpcChl, uint32_t u32Num, VMP_RES_CODE_S *pstCode)
{
    if (pstCode != nullptr)
        FillResCode(pstCode, CORE_DEV_TYPE_IPC, u32IpcChl, CORE_RES_ALARM_IN, u32Num);
}

// Unlike the alarm input form, this one does not write the mapping index. Start from a zeroed code
// when the result will be compared byte by byte, as CORE_FindGuardPlanNode does.
void CORE_GetAlarmOutResCode(uint32_t u32Num, VMP_RES_CODE_S *pstCode)
{
    if (pstCode == nullptr)
        return;
    pstCode->u8DevType = CORE_DEV_TYPE_LOCAL;
    pstCode->u8ResType = CORE_RES_ALARM_OUT;
    pstCode->u8ChlID = Low8(u32Num);
}

void CORE_GetIpcAlarmOutResCode(uint32_t u32IpcChl, uint32_t u32Num, VMP_RES_CODE_S *pstCode)
{
    if (pstCode != nullptr)
        FillResCode(pstCode, CORE_DEV_TYPE_IPC, u32IpcChl, CORE_RES_ALARM_OUT, u32Num);
}

// Number 0 names no line and leaves the code untouched, without a report to the caller. The line
// output and audio input forms below treat 0 in the same way.
void CORE_GetLineInResCode(uint32_t u32Num, VMP_RES_CODE_S *pstCode)
{
    if (pstCode != nullptr && u32Num != 0)
        FillResCode(pstCode, CORE_DEV_TYPE_LOCAL, 0, CORE_RES_LINE_IN, u32Num);
}

void CORE_GetLineOutResCode(uint32_t u32Num, VMP_RES_CODE_S *pstCode)
{
    if (pstCode != nullptr && u32Num != 0)
        FillResCode(pstCode, CORE_DEV_TYPE_LOCAL, 0, CORE_RES_LINE_OUT, u32Num);
}

// The number goes into the mapping index as well as the channel field, whereas the line input and
// output codes have mapping index 0.
void CORE_GetAudioInResCode(uint32_t u32Num, VMP_RES_CODE_S *pstCode)
{
    if (pstCode != nullptr && u32Num != 0)
        FillResCode(pstCode, CORE_DEV_TYPE_LOCAL, u32Num, CORE_RES_AUDIO_IN, u32Num);
}

void CORE_SetResTypeAudioIn(VMP_RES_CODE_S *pstCode)
{
    if (pstCode != nullptr)
        pstCode->u8ResType = CORE_RES_AUDIO_IN;
}

void CORE_SetResTypeAudioOut(VMP_RES_CODE_S *pstCode)
{
    if (pstCode != nullptr)
        pstCode->u8ResType = CORE_RES_AUDIO_OUT;
}

// Sets the device and resource type and nothing else, so the remaining fields are those the caller
// passed in.
void CORE_GetEmailResCode(VMP_RES_CODE_S *pstCode)
{
    if (pstCode == nullptr)
        return;
    pstCode->u8DevType = CORE_DEV_TYPE_LOCAL;
    pstCode->u8ResType = CORE_RES_EMAIL;
}

// A single card is coded as device type IPC with resource NIC, and the two bond modes as a virtual
// device with the bond's own resource type. The number is in both the mapping index and the
// channel field.
void CORE_GetNetCardRes(uint32_t u32Nic, uint32_t u32WorkMode, VMP_RES_CODE_S *pstCode)
{
    if (pstCode == nullptr)
        return;
    switch (u32WorkMode) {
    case CORE_NET_MODE_MULTI:
        pstCode->u8DevType = CORE_DEV_TYPE_IPC;
        pstCode->u8MappingChlIndex = Low8(u32Nic);
        pstCode->u8ResType = CORE_RES_NIC;
        break;
    case CORE_NET_MODE_LB:
        pstCode->u8DevType = CORE_DEV_TYPE_VIRTUAL;
        pstCode->u8MappingChlIndex = Low8(u32Nic);
        pstCode->u8ResType = CORE_RES_BOND_LB;
        break;
    case CORE_NET_MODE_FT:
        pstCode->u8DevType = CORE_DEV_TYPE_VIRTUAL;
        pstCode->u8MappingChlIndex = Low8(u32Nic);
        pstCode->u8ResType = CORE_RES_BOND_FT;
        break;
    default:
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Unknown network workmode :%d.", static_cast<int>(u32WorkMode));
        break;
    }
    // Done for an unknown mode too: that case is logged, keeps the caller's device type, resource
    // type and mapping index, and still gets the channel number.
    pstCode->u8DevIndex = 0;
    pstCode->u8SlotID = 0;
    pstCode->u8PortID = 0;
    pstCode->u8ChlID = Low8(u32Nic);
}

// Turns the channel number, which counts from 1, into an index from 0. The result is cut to 8
// bits: channel 5 gives 4, and a channel of 0 gives 255 rather than a huge 32-bit value, so
// callers have to check it against their array size.
uint32_t CORE_GetChlIdxFromResCode(const VMP_RES_CODE_S *pstCode, uint32_t *pu32Idx)
{
    if (pstCode == nullptr || pu32Idx == nullptr)
        return BP_E_NULL;
    *pu32Idx = static_cast<uint8_t>(pstCode->u8ChlID - 1u);
    return BP_OK;
}

// Packs four numbers into one index: u32N - 1 in bits 0-7, u32C in 8-15, u32D in 16-23 and u32B in
// 24-31. With N 5, B 1, C 2 and D 3 the index is 0x01030204. Only the first is cut to a byte; the
// parts are added, so a C or D above 255 would carry into the next field.
uint32_t CORE_PackCfgIndex(uint32_t u32N, uint32_t u32B, uint32_t u32C, uint32_t u32D, uint32_t *pu32Index)
{
    if (pu32Index == nullptr)
        return BP_E_NULL;
    *pu32Index = static_cast<uint8_t>(u32N - 1u) + (u32C << 8u) + (u32D << 16u) + (u32B << 24u);
    return BP_OK;
}

uint32_t CORE_TransResCodeToStr(const VMP_RES_CODE_S *pstCode, char *pszText, size_t ulSize)
{
    if (pstCode == nullptr || pszText == nullptr || ulSize == 0)
        return BP_E_PARAM;
    // The text is limited by the smaller of the caller's buffer and the name field. A cut text
    // still returns BP_OK, while a combination without a name returns BP_E_PARAM and leaves the
    // buffer unwritten.
    size_t ulBound = ulSize < CORE_RES_NAME_LEN ? ulSize : CORE_RES_NAME_LEN;
    unsigned m = pstCode->u8MappingChlIndex;
    unsigned p = pstCode->u8PortID;
    unsigned n = pstCode->u8ChlID;
    /* A text that does not fit is cut: the record field holds 7 characters. */
    switch (pstCode->u8DevType) {
    case CORE_DEV_TYPE_LOCAL:
        switch (pstCode->u8ResType) {
        case CORE_RES_VIDEO:
            (void)BP_snprintf(pszText, ulBound, "A%u", m);
            return BP_OK;
        case CORE_RES_LINE_IN:
            (void)BP_snprintf(pszText, ulBound, "LI%u", n);
            return BP_OK;
        case CORE_RES_LINE_OUT:
            (void)BP_snprintf(pszText, ulBound, "LO%u", n);
            return BP_OK;
        case CORE_RES_AUDIO_IN:
            (void)BP_snprintf(pszText, ulBound, "AI%u", n);
            return BP_OK;
        case CORE_RES_AUDIO_OUT:
            (void)BP_snprintf(pszText, ulBound, "AO%u", n);
            return BP_OK;
        case CORE_RES_ALARM_IN:
            (void)BP_snprintf(pszText, ulBound, "A<-%u", n);
            return BP_OK;
        case CORE_RES_ALARM_OUT:
            (void)BP_snprintf(pszText, ulBound, "A->%u", n);
            return BP_OK;
        case CORE_RES_DISK:
            // Port 0 stands for a disk without a port part: disk 2 gives "HDD2", and the same disk
            // on port 1 gives "HDD1-2".
            if (p == 0)
                (void)BP_snprintf(pszText, ulBound, "HDD%u", n);
            else
                (void)BP_snprintf(pszText, ulBound, "HDD%u-%u", p, n);
            return BP_OK;
        case CORE_RES_NIC:
            (void)BP_snprintf(pszText, ulBound, "NIC%u", n);
            return BP_OK;
        case CORE_RES_ARRAY:
            (void)BP_snprintf(pszText, ulBound, "MD%u", n);
            return BP_OK;
        case CORE_RES_NET_DISK:
            (void)BP_snprintf(pszText, ulBound, "NAS-%u", n);
            return BP_OK;
        default:
            return BP_E_PARAM;
        }
    case CORE_DEV_TYPE_IPC:
        switch (pstCode->u8ResType) {
        case CORE_RES_VIDEO:
        case CORE_RES_IPC_EXT1:
        case CORE_RES_IPC_EXT2:
            (void)BP_snprintf(pszText, ulBound, "D%u", m);
            return BP_OK;
        case CORE_RES_AUDIO_IN:
            (void)BP_snprintf(pszText, ulBound, "AI%u", n);
            return BP_OK;
        case CORE_RES_AUDIO_OUT:
            (void)BP_snprintf(pszText, ulBound, "AO%u", n);
            return BP_OK;
        case CORE_RES_ALARM_IN:
            (void)BP_snprintf(pszText, ulBound, "D%u<-%u", m, n);
            return BP_OK;
        case CORE_RES_ALARM_OUT:
            (void)BP_snprintf(pszText, ulBound, "D%u->%u", m, n);
            return BP_OK;
        default:
            return BP_E_PARAM;
        }
    case CORE_DEV_TYPE_VIRTUAL:
        if (pstCode->u8ResType == CORE_RES_BOND_FT || pstCode->u8ResType == CORE_RES_BOND_LB)
            (void)BP_snprintf(pszText, ulBound, "BOND%u", n);
        else
            (void)BP_snprintf(pszText, ulBound, "V%u", m);
        return BP_OK;
    default:
        return BP_E_PARAM;
    }
}

/* ---- Alarm events ------------------------------------------------------ */

uint32_t CORE_AlarmEventDataLen(const ALARM_EVENT_S *pstEvent)
{
    if (pstEvent == nullptr)
        return 0;
    return static_cast<uint32_t>(sizeof(CORE_ALARM_EVENT_DATA_S)) + pstEvent->u32ExtLen;
}

uint32_t CORE_AlarmEventSerialise(const ALARM_EVENT_S *pstEvent, uint32_t u32Time, void *pBuf, size_t ulSize,
                                  uint32_t *pu32Len)
{
    if (pstEvent == nullptr || pu32Len == nullptr)
        return BP_E_NULL;
    if (pstEvent->u32ExtLen > ALARM_EXT_MAX || (pstEvent->u32ExtLen != 0 && pstEvent->pExtData == nullptr))
        return BP_E_PARAM;
    *pu32Len = CORE_AlarmEventDataLen(pstEvent);
    // The needed length has been written by now, so a caller can pass no buffer (BP_E_NULL) or a
    // short one (BP_E_NOMEM) and still learn the size. After a BP_E_PARAM the length is not set.
    if (pBuf == nullptr)
        return BP_E_NULL;
    if (ulSize < *pu32Len)
        return BP_E_NOMEM;
    // Built in a local and copied as bytes, so pBuf needs no particular alignment. The extra data
    // follows directly behind the fixed part.
    CORE_ALARM_EVENT_DATA_S stData{};
    stData.stReport.u32Serial = pstEvent->u32Serial;
    stData.stReport.stResCode = pstEvent->stResCode;
    stData.stReport.u16AlarmType = pstEvent->u16AlarmType;
    stData.stReport.u16Reserved = 0;
    stData.stReport.u32Detail = pstEvent->u32Detail;
    stData.u32ExtLen = pstEvent->u32ExtLen;
    stData.u32ExtRef = 0;
    stData.u32Time = u32Time;
    memcpy(pBuf, &stData, sizeof(stData));
    if (pstEvent->u32ExtLen != 0)
        memcpy(static_cast<uint8_t *>(pBuf) + sizeof(stData), pstEvent->pExtData, pstEvent->u32ExtLen);
    return BP_OK;
}

uint32_t CORE_AlarmEventParse(const void *pData, size_t ulLen, uint32_t u32Owner, ALARM_EVENT_S *pstEvent,
                              uint32_t *pu32Time)
{
    if (pData == nullptr || pstEvent == nullptr)
        return BP_E_NULL;
    CORE_ALARM_EVENT_DATA_S stData;
    if (ulLen < sizeof(stData))
        return BP_E_PARAM;
    memcpy(&stData, pData, sizeof(stData));
    // The check above guarantees that the subtraction cannot wrap. The lengths have to match
    // exactly: data with bytes missing or left over is refused, not only data that is too short.
    if (stData.u32ExtLen > ALARM_EXT_MAX || ulLen - sizeof(stData) != stData.u32ExtLen)
        return BP_E_PARAM;
    void *pExt = nullptr;
    if (stData.u32ExtLen != 0) {
        // One byte more than the data, set to 0 below, lets text be read as a string: 5 bytes of
        // data take 6 bytes of memory. u32ExtLen stays 5 and does not count the terminator.
        pExt = BP_MEM_MallocEx(u32Owner, stData.u32ExtLen + 1u, __FILE__, __LINE__);
        if (pExt == nullptr)
            return BP_E_NOMEM;
        memcpy(pExt, static_cast<const uint8_t *>(pData) + sizeof(stData), stData.u32ExtLen);
        static_cast<uint8_t *>(pExt)[stData.u32ExtLen] = 0;
    }
    // The event is written only after the last step that can fail. Its previous pExtData is
    // overwritten without being freed, so release that first when an event is reused. The new
    // block belongs to the caller, who gives it back with CORE_AlarmEventFreeExt.
    pstEvent->u32Serial = stData.stReport.u32Serial;
    pstEvent->stResCode = stData.stReport.stResCode;
    pstEvent->u16AlarmType = stData.stReport.u16AlarmType;
    pstEvent->u16Reserved = 0;
    pstEvent->u32Detail = stData.stReport.u32Detail;
    pstEvent->u32ExtLen = stData.u32ExtLen;
    pstEvent->pExtData = pExt;
    if (pu32Time != nullptr)
        *pu32Time = stData.u32Time;
    return BP_OK;
}

void CORE_AlarmEventFreeExt(ALARM_EVENT_S *pstEvent)
{
    if (pstEvent == nullptr)
        return;
    if (pstEvent->pExtData != nullptr)
        BP_MEM_FreeEx(&pstEvent->pExtData, __FILE__, __LINE__);
    pstEvent->u32ExtLen = 0;
}

uint32_t CORE_FillDrvAlarmToAlarmEvent(const void *pData, size_t ulLen, ALARM_EVENT_S *pstEvent)
{
    if (pData == nullptr || pstEvent == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NULL, "Invalid Param.");
        return BP_E_NULL;
    }
    CORE_ALARM_REPORT_S stReport;
    // Data longer than the report is accepted and the rest ignored, in contrast to
    // CORE_AlarmEventParse. The extra data fields of the event are not written, so the caller has
    // to initialise them before using or freeing the event.
    if (ulLen < sizeof(stReport))
        return BP_E_PARAM;
    memcpy(&stReport, pData, sizeof(stReport));
    pstEvent->u32Serial = stReport.u32Serial;
    pstEvent->stResCode = stReport.stResCode;
    pstEvent->u16AlarmType = stReport.u16AlarmType;
    pstEvent->u32Detail = stReport.u32Detail;
    return BP_OK;
}

/* ---- Arming ------------------------------------------------------------ */

uint16_t CORE_GuardTypeToAlarmType(uint32_t u32GuardType)
{
    switch (u32GuardType) {
    case CORE_GUARD_ALARM_IN:
        return ALARM_TYPE_ALARM_IN;
    case CORE_GUARD_VIDEO_LOSS:
        return ALARM_TYPE_VIDEO_LOSS;
    case CORE_GUARD_MOTION:
        return ALARM_TYPE_MOTION;
    case CORE_GUARD_TAMPER:
        return ALARM_TYPE_TAMPER;
    case CORE_GUARD_AUDIO:
        return ALARM_TYPE_AUDIO;
    case CORE_GUARD_LINE_CROSS:
        return ALARM_TYPE_LINE_CROSS;
    case CORE_GUARD_FACE:
        return ALARM_TYPE_FACE;
    case CORE_GUARD_INTRUSION:
        return ALARM_TYPE_INTRUSION;
    default:
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Unknown guard type:%d.", static_cast<int>(u32GuardType));
        return CORE_ALARM_TYPE_NONE;
    }
}

// Reverses CORE_GuardTypeToAlarmType for motion, video loss, tamper and alarm input. The other
// alarm types are logged and give CORE_GUARD_NONE, so a round trip holds for these four.
uint8_t CORE_AlarmTypeToGuardType(uint32_t u32AlarmType)
{
    switch (u32AlarmType) {
    case ALARM_TYPE_MOTION:
        return CORE_GUARD_MOTION;
    case ALARM_TYPE_VIDEO_LOSS:
        return CORE_GUARD_VIDEO_LOSS;
    case ALARM_TYPE_TAMPER:
        return CORE_GUARD_TAMPER;
    case ALARM_TYPE_ALARM_IN:
        return CORE_GUARD_ALARM_IN;
    default:
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Unknown alarm type:%d.", static_cast<int>(u32AlarmType));
        return CORE_GUARD_NONE;
    }
}

// The list is a ring with the head as a node that holds no entry; an empty list is a head pointing
// at itself. This has to run before the add, find and delete functions, which follow the links
// without testing them for null.
void CORE_GuardListInit(CORE_GUARD_NODE_S *pstHead)
{
    if (pstHead == nullptr)
        return;
    pstHead->pstNext = pstHead;
    pstHead->pstPrev = pstHead;
}

CORE_GUARD_NODE_S *CORE_AddGuardPlanNode(uint16_t u16GuardType, uint32_t u32Owner, const VMP_RES_CODE_S *pstCode,
                                         CORE_GUARD_NODE_S *pstHead)
{
    if (pstCode == nullptr || pstHead == nullptr)
        return nullptr;
    auto *pstNode =
        static_cast<CORE_GUARD_NODE_S *>(BP_MEM_CallocEx(u32Owner, 1, sizeof(CORE_GUARD_NODE_S), __FILE__, __LINE__));
    if (pstNode == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to malloc alarm ability guard");
        return nullptr;
    }
    pstNode->stResCode = *pstCode;
    pstNode->u16GuardType = u16GuardType;
    // Inserted directly behind the head. The old first node must be linked back to the new one
    // before pstHead->pstNext is overwritten, since that is the pointer used to reach it.
    // Duplicates are not looked for; call CORE_FindGuardPlanNode first if an entry must be unique.
    pstNode->pstNext = pstHead->pstNext;
    pstNode->pstPrev = pstHead;
    pstHead->pstNext->pstPrev = pstNode;
    pstHead->pstNext = pstNode;
    return pstNode;
}

CORE_GUARD_NODE_S *CORE_FindGuardPlanNode(uint16_t u16GuardType, const VMP_RES_CODE_S *pstCode,
                                          CORE_GUARD_NODE_S *pstHead)
{
    if (pstCode == nullptr || pstHead == nullptr)
        return nullptr;
    // The loop ends on returning to the head, so an empty list is left at once. The whole resource
    // code is compared, including fields some CORE_Get...ResCode functions do not set, so both
    // codes must have been filled alike. Among duplicates the one added last is found.
    for (CORE_GUARD_NODE_S *p = pstHead->pstNext; p != pstHead; p = p->pstNext)
        if (p->u16GuardType == u16GuardType && memcmp(&p->stResCode, pstCode, sizeof(*pstCode)) == 0)
            return p;
    return nullptr;
}

void CORE_DelGuardPlanNode(uint16_t u16GuardType, const VMP_RES_CODE_S *pstCode, CORE_GUARD_NODE_S *pstHead)
{
    // The lookup also covers null arguments, which it answers with nullptr. One node is removed
    // per call, so an entry that was added twice needs two calls.
    CORE_GUARD_NODE_S *pstNode = CORE_FindGuardPlanNode(u16GuardType, pstCode, pstHead);
    if (pstNode == nullptr)
        return;
    pstNode->pstPrev->pstNext = pstNode->pstNext;
    pstNode->pstNext->pstPrev = pstNode->pstPrev;
    pstNode->pstNext = reinterpret_cast<CORE_GUARD_NODE_S *>(kPoisonNext);
    pstNode->pstPrev = reinterpret_cast<CORE_GUARD_NODE_S *>(kPoisonPrev);
    BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
}

/* ---- Linkage rules ----------------------------------------------------- */

uint32_t CORE_LinkageInit(LINK_RULE_S *pstRule)
{
    if (pstRule == nullptr)
        return BP_E_NULL;
    uint32_t u32W = 0;
    uint32_t u32A = 0;
    LinkageSizes(&u32W, &u32A);
    // Collected in a local so that the caller's rule stays as it was when memory runs out. On
    // success it is replaced as a whole and only the alarm type and action flag are carried over;
    // arrays it already owned are not freed here, so CORE_LinkageDeInit has to come first for a
    // rule in use.
    LINK_RULE_S stNew{};
    stNew.u32ChlWords = u32W;
    stNew.u32AlarmOutBytes = u32A;
    stNew.pu32RecChlMap = AllocZeroed<uint32_t>(u32W);
    stNew.pu32MonitorChlMap = AllocZeroed<uint32_t>(u32W);
    stNew.pu32PtzChlMap = AllocZeroed<uint32_t>(u32W);
    // One byte per channel, for the 32 channels each bitmap word covers: 2 words give 64 bytes.
    // The same factor appears in the serialiser, the parser and CORE_LinkRuleByteLen.
    stNew.pu8PtzActType = AllocZeroed<uint8_t>(32u * u32W);
    stNew.pu8PtzActNo = AllocZeroed<uint8_t>(32u * u32W);
    stNew.pu8IpcAlarmOutMap = AllocZeroed<uint8_t>(32u * u32W);
    stNew.pu8AlarmOutMap = AllocZeroed<uint8_t>(u32A);
    stNew.pu32SnapChlMap = AllocZeroed<uint32_t>(u32W);
    if (!RuleArraysSet(stNew)) {
        CORE_LinkageDeInit(&stNew);
        CORE_LOG(BP_LOG_SEVERE, BP_E_GENERAL, "Memory Not Enough!");
        return BP_E_NOMEM;
    }
    stNew.u16AlarmType = pstRule->u16AlarmType;
    stNew.u16ActFlag = pstRule->u16ActFlag;
    *pstRule = stNew;
    return BP_OK;
}

void CORE_LinkageDeInit(LINK_RULE_S *pstRule)
{
    if (pstRule == nullptr)
        return;
    FreeArray(&pstRule->pu32RecChlMap);
    FreeArray(&pstRule->pu32MonitorChlMap);
    FreeArray(&pstRule->pu32PtzChlMap);
    FreeArray(&pstRule->pu8PtzActType);
    FreeArray(&pstRule->pu8PtzActNo);
    FreeArray(&pstRule->pu8IpcAlarmOutMap);
    FreeArray(&pstRule->pu8AlarmOutMap);
    FreeArray(&pstRule->pu32SnapChlMap);
    // The counts are cleared along with the arrays, so that RuleArraysSet and the serialiser do
    // not expect arrays that were freed. The alarm type and action flag are kept.
    pstRule->u32ChlWords = 0;
    pstRule->u32AlarmOutBytes = 0;
}

uint32_t CORE_LinkRuleByteLen(uint32_t u32ChlWords, uint32_t u32AlarmOutBytes)
{
    // Per channel word there are four 32-bit maps (16 bytes) and three arrays of 32 bytes (96
    // bytes), together 112. With 2 words and 1 output byte the length is 16 + 224 + 1 = 241. A new
    // array in the rule has to be added here too.
    return kLinkRuleHeadLen + 112u * u32ChlWords + u32AlarmOutBytes;
}

uint32_t CORE_LinkRuleSerialise(const LINK_RULE_S *pstRule, void *pBuf, size_t ulSize, uint32_t *pu32Len)
{
    if (pstRule == nullptr || pu32Len == nullptr)
        return BP_E_NULL;
    uint32_t u32W = pstRule->u32ChlWords;
    uint32_t u32A = pstRule->u32AlarmOutBytes;
    if (u32W > kMaxChlWords || u32A > kMaxAlarmOutBytes || !RuleArraysSet(*pstRule))
        return BP_E_PARAM;
    *pu32Len = CORE_LinkRuleByteLen(u32W, u32A);
    // A missing buffer and a short one get the same answer, with the length already set.
    // LinkageCfgEncode depends on this for its size query.
    if (pBuf == nullptr || ulSize < *pu32Len)
        return BP_E_NOMEM;
    ByteWriter stW{static_cast<uint8_t *>(pBuf)};
    stW.U16(kLinkRuleFormat);
    stW.U16(pstRule->u16AlarmType);
    stW.U16(pstRule->u16ActFlag);
    stW.U16(0);
    stW.U32(u32W);
    stW.U32(u32A);
    // The order from here on is the stored format: the snapshot map comes last, behind the alarm
    // output bytes. CORE_LinkRuleParse reads in the same order, so a change on one side needs the
    // other and a new format number.
    if (u32W != 0) {
        stW.Words(pstRule->pu32RecChlMap, u32W);
        stW.Words(pstRule->pu32MonitorChlMap, u32W);
        stW.Words(pstRule->pu32PtzChlMap, u32W);
        stW.Put(pstRule->pu8PtzActType, 32u * u32W);
        stW.Put(pstRule->pu8PtzActNo, 32u * u32W);
        stW.Put(pstRule->pu8IpcAlarmOutMap, 32u * u32W);
    }
    if (u32A != 0)
        stW.Put(pstRule->pu8AlarmOutMap, u32A);
    if (u32W != 0)
        stW.Words(pstRule->pu32SnapChlMap, u32W);
    return BP_OK;
}

uint32_t CORE_LinkRuleParse(const void *pData, size_t ulLen, LINK_RULE_S *pstRule)
{
    if (pData == nullptr || pstRule == nullptr)
        return BP_E_NULL;
    ByteReader stR{static_cast<const uint8_t *>(pData), ulLen};
    if (!stR.Has(kLinkRuleHeadLen))
        return BP_E_PARAM;
    uint16_t u16Format = stR.U16();
    uint16_t u16Type = stR.U16();
    uint16_t u16Act = stR.U16();
    (void)stR.U16();
    uint32_t u32W = stR.U32();
    uint32_t u32A = stR.U32();
    // The counts are limited before they enter the length calculation, so damaged values cannot
    // make the product wrap and match ulLen by accident.
    if (u16Format != kLinkRuleFormat || u32W > kMaxChlWords || u32A > kMaxAlarmOutBytes)
        return BP_E_PARAM;
    if (ulLen != CORE_LinkRuleByteLen(u32W, u32A))
        return BP_E_PARAM;
    // A rule stored with fewer words or bytes than the arrays hold is accepted and padded with
    // zeros; a larger one is refused. These are the last checks, so a refused rule leaves pstRule
    // untouched, and the exact length test above covers the reads that follow.
    if (u32W > pstRule->u32ChlWords || u32A > pstRule->u32AlarmOutBytes || !RuleArraysSet(*pstRule))
        return BP_E_PARAM;
    uint32_t u32RoomW = pstRule->u32ChlWords;
    uint32_t u32RoomA = pstRule->u32AlarmOutBytes;
    pstRule->u16AlarmType = u16Type;
    pstRule->u16ActFlag = u16Act;
    // Tests the room and not the stored count: a stored rule with 0 words still has to run through
    // here so that the old contents of the arrays are zeroed.
    if (u32RoomW != 0) {
        stR.Words(pstRule->pu32RecChlMap, u32W, u32RoomW);
        stR.Words(pstRule->pu32MonitorChlMap, u32W, u32RoomW);
        stR.Words(pstRule->pu32PtzChlMap, u32W, u32RoomW);
        stR.Bytes(pstRule->pu8PtzActType, 32u * u32W, 32u * u32RoomW);
        stR.Bytes(pstRule->pu8PtzActNo, 32u * u32W, 32u * u32RoomW);
        stR.Bytes(pstRule->pu8IpcAlarmOutMap, 32u * u32W, 32u * u32RoomW);
    }
    if (u32RoomA != 0)
        stR.Bytes(pstRule->pu8AlarmOutMap, u32A, u32RoomA);
    if (u32RoomW != 0)
        stR.Words(pstRule->pu32SnapChlMap, u32W, u32RoomW);
    return BP_OK;
}

const CFG_DESC_S *CORE_LinkageCfgDesc() { return &s_stLinkageDesc; }

// Reads the stored linkage rule for the resource and alarm type and reports two of its actions:
// bit 0 for recording and bit 1 for a snapshot, so both together give 3. The flags are 0 on each
// error return where the output pointer is valid.
uint32_t CORE_GetAlmLinkAct(const VMP_RES_CODE_S *pstCode, uint32_t u32AlarmType, uint8_t *pu8Flags)
{
    if (pu8Flags != nullptr)
        *pu8Flags = 0;
    if (pstCode == nullptr || pu8Flags == nullptr)
        return BP_E_NULL;
    // Other alarm types count as having no such actions: the answer is BP_OK with flags 0, and the
    // configuration is not read.
    if (u32AlarmType != ALARM_TYPE_MOTION && u32AlarmType != ALARM_TYPE_ALARM_IN)
        return BP_OK;
    CORE_LINKAGE_CFG_S stCfg{};
    // The arrays must exist before Cfg_Get, because decoding fills the record's own arrays. The
    // resource code and alarm type are set afterwards to say which rule is wanted.
    uint32_t u32Ret = CORE_LinkageInit(&stCfg.stRule);
    if (u32Ret != BP_OK)
        return u32Ret;
    stCfg.stResCode = *pstCode;
    stCfg.stRule.u16AlarmType = static_cast<uint16_t>(u32AlarmType);
    u32Ret = Cfg_Get(CFG_LINKAGE_CMD, &stCfg);
    if (u32Ret == BP_OK) {
        if ((stCfg.stRule.u16ActFlag & LINK_ACT_RECORD) != 0)
            *pu8Flags |= 0x01u;
        if ((stCfg.stRule.u16ActFlag & LINK_ACT_SNAP) != 0)
            *pu8Flags |= 0x02u;
    }
    // Runs whether or not Cfg_Get succeeded, since the arrays were allocated before it.
    CORE_LinkageDeInit(&stCfg.stRule);
    return u32Ret;
}
