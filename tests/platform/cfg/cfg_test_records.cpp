/*
 * Supplies the record descriptors that the store's tests and the crash writer register, with
 * helpers to build and check the crash records. One call hands the whole descriptor table to the
 * store; its entries give each record's size, key place, default and codec. The list record passes
 * through an encode and decode pair, because its items sit behind a pointer. Crash records are
 * addressed by slot: the slot's entry gives id, size and key, the fill helper builds a record from
 * it, and the uniform check reads the common byte back.
 */
#include "tests/platform/cfg/cfg_test_records.h"

#include <cstring>

#include "platform/bp/bp_types.h"
#include "src/frame/port_cfg.h"

namespace {

// BoxDefault in test_cfg.cpp builds the same values by hand, so a change here needs one there.
const TCFG_BOX_S s_stBoxDefault = {.u32Count = 4, .u16Port = 8000, .au8Pad = {}, .szName = "box"};
const TCFG_BOX_S s_stKeepDefault = {.u32Count = 1, .u16Port = 1, .au8Pad = {}, .szName = "keep"};
/* The store registers no record of its own: the service-port record as
 * the core registers it (same id, name, layout, default and flag), so the
 * factory file and recovery are tried on a record of the real kind. */
const CFG_PORT_S s_stPortDefault = {.u16HttpPort = 80, .u16RtspPort = 554, .u16MediaPort = 7070, .u16SdkPort = 6060,
                                    .u16HttpsPort = 443, .u16OnvifPort = 82, .au8Reserved = {}};

/* Stored form of TCFG_LIST_S: u32 count, then count u16 items. The key
 * travels as part of the row, not of the data. */
uint32_t TCfg_ListEncode(const void *pRecord, CFG_SINK_S *pstSink)
{
    const auto *pstList = static_cast<const TCFG_LIST_S *>(pRecord);
    // A null item pointer is accepted for an empty list only. A count above the capacity would
    // make the loop read past the caller's array.
    if (pstList->u32Num > pstList->u32Cap || (pstList->u32Num != 0 && pstList->pu16Items == nullptr))
        return BP_E_PARAM;
    Cfg_SinkPutU32(pstSink, pstList->u32Num);
    for (uint32_t i = 0; i < pstList->u32Num; i++) {
        // The low byte goes first whatever the host's byte order: 0xBEEF is stored as EF BE.
        uint8_t au8Le[2] = {static_cast<uint8_t>(pstList->pu16Items[i]),
                            static_cast<uint8_t>(pstList->pu16Items[i] >> 8)};
        Cfg_SinkPut(pstSink, au8Le, 2);
    }
    // The puts above are not checked one by one; the sink's error field gives the result for all
    // of them.
    return pstSink->u32Err;
}

uint32_t TCfg_ListDecode(CFG_SOURCE_S *pstSrc, void *pRecord)
{
    auto *pstList = static_cast<TCFG_LIST_S *>(pRecord);
    uint32_t u32Num = 0;
    uint32_t u32Ret = Cfg_SourceGetU32(pstSrc, &u32Num);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The caller sets u32Cap before the read, and the bytes left must be two per item: a count of
    // 3 needs 6. The loop's unchecked reads rest on this test. It also comes before any write to
    // the record, so a refusal leaves the record as it was.
    if (u32Num > pstList->u32Cap || Cfg_SourceLeft(pstSrc) != u32Num * 2u)
        return BP_E_PARAM;
    for (uint32_t i = 0; i < u32Num; i++) {
        uint8_t au8Le[2];
        Cfg_SourceGet(pstSrc, au8Le, 2);
        pstList->pu16Items[i] = static_cast<uint16_t>(au8Le[0] | au8Le[1] << 8);
    }
    pstList->u32Num = u32Num;
    return BP_OK;
}

const CFG_CODEC_S s_stListCodec = {.pfnEncode = TCfg_ListEncode, .pfnDecode = TCfg_ListDecode};


// The crash record sizes are repeated in s_astSlots and must agree with it, since TCfg_Fill goes
// by the slot's size. A pszName also serves as the first part of a settings line, as in box.4.u16.
const CFG_DESC_S s_astDescs[] = {
    {.u32CfgId = CFG_PORT_CMD, .u32Size = sizeof(CFG_PORT_S), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = &s_stPortDefault, .pszName = "port", .pstCodec = nullptr, .u32Flags = CFG_DESC_F_KEEP_ON_RESUME},
    {.u32CfgId = TCFG_BOX, .u32Size = sizeof(TCFG_BOX_S), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = &s_stBoxDefault, .pszName = "box", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = TCFG_CHL, .u32Size = sizeof(TCFG_CHL_S), .u32KeyOffset = 4, .u32KeyLen = 8,
     .pDefault = nullptr, .pszName = "chl", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = TCFG_LIST, .u32Size = sizeof(TCFG_LIST_S), .u32KeyOffset = 0, .u32KeyLen = 4,
     .pDefault = nullptr, .pszName = "list", .pstCodec = &s_stListCodec, .u32Flags = 0},
    {.u32CfgId = TCFG_KEEP, .u32Size = sizeof(TCFG_BOX_S), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = &s_stKeepDefault, .pszName = "keep", .pstCodec = nullptr, .u32Flags = CFG_DESC_F_KEEP_ON_RESUME},
    {.u32CfgId = TCFG_CRASH_SMALL, .u32Size = 24, .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = nullptr, .pszName = "crash_small", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = TCFG_CRASH_LARGE, .u32Size = TCFG_CRASH_MAX, .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = nullptr, .pszName = "crash_large", .pstCodec = nullptr, .u32Flags = 0},
    {.u32CfgId = TCFG_CRASH_KEYED, .u32Size = 8192, .u32KeyOffset = TCFG_CRASH_KEY_OFF, .u32KeyLen = 4,
     .pDefault = nullptr, .pszName = "crash_keyed", .pstCodec = nullptr, .u32Flags = 0},
};

// The four keyed slots share one id and differ only in their key, so their number must follow
// TCFG_CRASH_KEYS.
const TCFG_SLOT_S s_astSlots[TCFG_CRASH_SLOTS] = {
    {.u32CfgId = TCFG_CRASH_SMALL, .u32Size = 24, .bKeyed = false, .u32Key = 0},
    {.u32CfgId = TCFG_CRASH_LARGE, .u32Size = TCFG_CRASH_MAX, .bKeyed = false, .u32Key = 0},
    {.u32CfgId = TCFG_CRASH_KEYED, .u32Size = 8192, .bKeyed = true, .u32Key = 1},
    {.u32CfgId = TCFG_CRASH_KEYED, .u32Size = 8192, .bKeyed = true, .u32Key = 2},
    {.u32CfgId = TCFG_CRASH_KEYED, .u32Size = 8192, .bKeyed = true, .u32Key = 3},
    {.u32CfgId = TCFG_CRASH_KEYED, .u32Size = 8192, .bKeyed = true, .u32Key = 4},
};

} // namespace

const TCFG_SLOT_S *TCfg_Slot(uint32_t u32Slot)
{
    return u32Slot < TCFG_CRASH_SLOTS ? &s_astSlots[u32Slot] : nullptr;
}

void TCfg_Fill(const TCFG_SLOT_S *pstSlot, uint8_t u8Val, uint8_t *pu8Rec)
{
    // The key is written after the fill; the other order would overwrite it with u8Val.
    memset(pu8Rec, u8Val, pstSlot->u32Size);
    if (pstSlot->bKeyed)
        memcpy(pu8Rec + TCFG_CRASH_KEY_OFF, &pstSlot->u32Key, 4);
}

bool TCfg_Uniform(const TCFG_SLOT_S *pstSlot, const uint8_t *pu8Rec, uint8_t *pu8Val)
{
    *pu8Val = pu8Rec[0];
    for (uint32_t i = 0; i < pstSlot->u32Size; i++) {
        // Bytes 100 to 103 of a keyed record hold its key and say nothing about a torn write. Byte
        // 0, the reference, lies outside them.
        if (pstSlot->bKeyed && i >= TCFG_CRASH_KEY_OFF && i < TCFG_CRASH_KEY_OFF + 4)
            continue;
        if (pu8Rec[i] != *pu8Val)
            return false;
    }
    return true;
}

uint32_t TCfg_RegAll()
{
    return Cfg_RegDescs(s_astDescs, sizeof(s_astDescs) / sizeof(s_astDescs[0]));
}
