/* The camera record descriptors; record 18 stores its list through a codec,
 * as its block carries a pointer. */
#include "src/rm/rm_cfg.h"
#include "src/rm/rm_internal.h"

#include <cstddef>

#include "platform/drv/drv.h"
#include "src/net/net_ftp.h"
#include "src/sip/sip_cfg_records.h"
#include "src/snap/snap.h"

namespace {

// Writes the count followed by that many 196-byte records, so three cameras give the count and 588
// bytes. IpcListDecode reads the same layout, and the two must change together. A null pstList is
// stored as a count of 0.
uint32_t IpcListEncode(const void *pRecord, CFG_SINK_S *pstSink)
{
    const auto *pstList = static_cast<const CFG_IPC_LIST_S *>(pRecord);
    uint32_t u32Count = pstList->pstList == nullptr ? 0 : pstList->u32Count;
    // Refused before the first put, so an oversized count leaves nothing in the sink.
    if (u32Count > DEV_GET_DCHANN_NUM())
        return BP_E_PARAM;
    uint32_t u32Ret = Cfg_SinkPutU32(pstSink, u32Count);
    // u32Ret is part of the loop condition: the first failed put ends the loop and is what the
    // caller gets.
    for (uint32_t i = 0; i < u32Count && u32Ret == BP_OK; i++)
        u32Ret = Cfg_SinkPut(pstSink, &pstList->pstList[i], sizeof(CFG_IPC_INFO_S));
    return u32Ret;
}

// The caller supplies the record buffer in pstList and its room is taken to be
// DEV_GET_DCHANN_NUM() records. Data comes from the store, so the count is checked against that
// room before a record is copied.
uint32_t IpcListDecode(CFG_SOURCE_S *pstSrc, void *pRecord)
{
    auto *pstList = static_cast<CFG_IPC_LIST_S *>(pRecord);
    uint32_t u32Count = 0;
    if (Cfg_SourceLeft(pstSrc) == 0) {
        pstList->u32Count = 0; /* never written: no camera */
        return BP_OK;
    }
    uint32_t u32Ret = Cfg_SourceGetU32(pstSrc, &u32Count);
    if (u32Ret != BP_OK)
        return u32Ret;
    // A count of 0 is accepted even with a null buffer, as nothing is copied then.
    if (u32Count > DEV_GET_DCHANN_NUM() || (u32Count != 0 && pstList->pstList == nullptr))
        return BP_E_PARAM;
    for (uint32_t i = 0; i < u32Count; i++) {
        u32Ret = Cfg_SourceGet(pstSrc, &pstList->pstList[i], sizeof(CFG_IPC_INFO_S));
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    // Set last: if a record fails to read, the caller's count keeps its old value, though the
    // buffer may already be partly overwritten.
    pstList->u32Count = u32Count;
    return BP_OK;
}

const CFG_CODEC_S g_stIpcListCodec = {.pfnEncode = IpcListEncode, .pfnDecode = IpcListDecode};

/* Record 132 holds the camera records; 15, 16, 17, 18 and 133 are views of
 * it, so an add, modify or delete is at once in the list rm loads. */
#define RM_IPC_DESC(id, name, view)                                                                              \
    {.u32CfgId = (id), .u32Size = sizeof(CFG_IPC_INFO_S), .u32KeyOffset = 0, .u32KeyLen = sizeof(VMP_RES_CODE_S), \
     .pDefault = nullptr, .pszName = (name), .pstCodec = nullptr, .u32Flags = 0, .u32ViewOf = (view)}

// For records with storage of their own (u32ViewOf 0). The key is taken from offset 0, so the type
// must begin with it: 8 bytes of resource code, or the 4-byte host id of RM_HA_HOST_S.
#define RM_OTHER_DESC(id, type, name, keylen)                                                                  \
    {.u32CfgId = (id), .u32Size = sizeof(type), .u32KeyOffset = 0, .u32KeyLen = (keylen), .pDefault = nullptr,    \
     .pszName = (name), .pstCodec = nullptr, .u32Flags = 0, .u32ViewOf = 0}

// Record 133 reaches the same 196-byte record as 132 by another key, the 32 bytes of szResId at
// offset 152. Record 18 has key length 0 because it stands for the whole list.
const CFG_DESC_S g_astDescs[] = {
    RM_IPC_DESC(CFG_IPC_ADD_CMD, "ipc_add", CFG_IPC_INFO_CMD),
    RM_IPC_DESC(CFG_IPC_DEL_CMD, "ipc_del", CFG_IPC_INFO_CMD),
    RM_IPC_DESC(CFG_IPC_MODIFY_CMD, "ipc_modify", CFG_IPC_INFO_CMD),
    {.u32CfgId = CFG_IPC_LIST_CMD, .u32Size = sizeof(CFG_IPC_LIST_S), .u32KeyOffset = 0, .u32KeyLen = 0,
     .pDefault = nullptr, .pszName = "ipc_list", .pstCodec = &g_stIpcListCodec, .u32Flags = 0,
     .u32ViewOf = CFG_IPC_INFO_CMD},
    RM_IPC_DESC(CFG_IPC_INFO_CMD, "ipc_info", 0),
    {.u32CfgId = CFG_IPC_BY_CODE_CMD, .u32Size = sizeof(CFG_IPC_INFO_S),
     .u32KeyOffset = offsetof(CFG_IPC_INFO_S, szResId), .u32KeyLen = sizeof(CFG_IPC_INFO_S::szResId),
     .pDefault = nullptr, .pszName = "ipc_by_code", .pstCodec = nullptr, .u32Flags = 0,
     .u32ViewOf = CFG_IPC_INFO_CMD},
    {.u32CfgId = CFG_IPC_SERIAL_NUM_CMD, .u32Size = sizeof(CFG_IPC_SERIAL_NUM_S), .u32KeyOffset = 0,
     .u32KeyLen = sizeof(VMP_RES_CODE_S), .pDefault = nullptr, .pszName = "ipc_serial_num", .pstCodec = nullptr,
     .u32Flags = 0, .u32ViewOf = 0},
    RM_OTHER_DESC(CFG_SNAP_PARA_CMD, CFG_SNAP_PARA_S, "snap_para", sizeof(VMP_RES_CODE_S)),
    RM_OTHER_DESC(CFG_UPLOAD_PLAN_CMD, CFG_UPLOAD_PLAN_S, "upload_plan", sizeof(VMP_RES_CODE_S)),
    RM_OTHER_DESC(CFG_IPC_MOTION_CMD, RM_CFG_FLAG_S, "ipc_motion", sizeof(VMP_RES_CODE_S)),
    RM_OTHER_DESC(CFG_CHL_FIRST_ADD_CMD, RM_CFG_FLAG_S, "chl_first_add", sizeof(VMP_RES_CODE_S)),
    {.u32CfgId = CFG_GB_RESOLUTION_CMD, .u32Size = sizeof(CFG_GB_RESOLUTION_S), .u32KeyOffset = 0,
     .u32KeyLen = sizeof(VMP_RES_CODE_S), .pDefault = nullptr, .pszName = "gb_resolution", .pstCodec = nullptr,
     .u32Flags = 0, .u32ViewOf = 0},
    RM_OTHER_DESC(CFG_HA_HOST_CMD, RM_HA_HOST_S, "ha_host", sizeof(uint32_t)),
};

} // namespace

const CFG_DESC_S *RM_CfgDescs(uint32_t *pu32Num)
{
    // The count is optional and derived from the array, so a new table entry is included by
    // itself.
    if (pu32Num != nullptr)
        *pu32Num = sizeof(g_astDescs) / sizeof(g_astDescs[0]);
    return g_astDescs;
}
