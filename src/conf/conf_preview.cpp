/* Record 61 through a codec: its block carries a pointer (see conf_preview.h). */
#include "src/conf/conf_preview.h"

#include "platform/drv/drv.h"

namespace {

// Stores and loads preview layouts whose windows lie behind a pointer, so the record cannot be
// copied as flat bytes. The encoder writes a window count followed by that many entries, and the
// decoder fills the caller's table from them and empties the windows left over. Both take the
// table size from the device's current channel counts, so the caller's table must have that many
// entries. The descriptor ties this codec to the record.
uint32_t WinCount() { return DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM(); }

uint32_t PreviewEncode(const void *pRecord, CFG_SINK_S *pstSink)
{
    const auto *pstRec = static_cast<const CFG_MMI_PREVIEW_S *>(pRecord);
    if (pstRec->pstEntries == nullptr)
        return BP_E_PARAM;
    uint32_t u32Num = WinCount();
    uint32_t u32Ret = Cfg_SinkPutU32(pstSink, u32Num);
    for (uint32_t i = 0; i < u32Num && u32Ret == BP_OK; i++)
        u32Ret = Cfg_SinkPut(pstSink, &pstRec->pstEntries[i], sizeof(CONF_PREVIEW_ENTRY_S));
    return u32Ret;
}

uint32_t PreviewDecode(CFG_SOURCE_S *pstSrc, void *pRecord)
{
    auto *pstRec = static_cast<CFG_MMI_PREVIEW_S *>(pRecord);
    uint32_t u32Num = 0;
    uint32_t u32Ret = Cfg_SourceGetU32(pstSrc, &u32Num);
    if (u32Ret != BP_OK)
        return u32Ret;
    uint32_t u32Room = WinCount();
    // A stored count above the present table size is refused, because the loop would write past
    // the caller's table: 36 stored with room for 32 gives BP_E_PARAM.
    if (pstRec->pstEntries == nullptr || u32Num > u32Room)
        return BP_E_PARAM;
    for (uint32_t i = 0; i < u32Num; i++) {
        u32Ret = Cfg_SourceGet(pstSrc, &pstRec->pstEntries[i], sizeof(CONF_PREVIEW_ENTRY_S));
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    // With 16 stored and room for 20, windows 16 to 19 are cleared, numbered by position and
    // marked empty, so no old bytes of the caller's table survive.
    for (uint32_t i = u32Num; i < u32Room; i++) {
        pstRec->pstEntries[i] = CONF_PREVIEW_ENTRY_S{};
        pstRec->pstEntries[i].u8WinNo = static_cast<uint8_t>(i);
        pstRec->pstEntries[i].stResCode.u8DevType = CONF_PREVIEW_EMPTY;
    }
    return BP_OK;
}

const CFG_CODEC_S g_stPreviewCodec = {.pfnEncode = PreviewEncode, .pfnDecode = PreviewDecode};

const CFG_DESC_S g_stPreviewDesc = {.u32CfgId = CFG_MMI_PREVIEW_CMD,
                                    .u32Size = sizeof(CFG_MMI_PREVIEW_S),
                                    .u32KeyOffset = offsetof(CFG_MMI_PREVIEW_S, stVoCode),
                                    .u32KeyLen = sizeof(VMP_RES_CODE_S),
                                    .pDefault = nullptr,
                                    .pszName = "mmi_preview",
                                    .pstCodec = &g_stPreviewCodec,
                                    .u32Flags = 0};

} // namespace

const CFG_DESC_S *CONF_PreviewCfgDesc() { return &g_stPreviewDesc; }
