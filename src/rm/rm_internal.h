/*
 * The channel registry inside "rm": the module object, one record per video
 * channel and the lookups its handlers share. Everything here is guarded
 * by RM_MOD_S::stLock (one mutex, never recursive, taken alone: no message
 * is sent and no other module's lock is taken while it is held).
 */
#ifndef NVR_RM_RM_INTERNAL_H
#define NVR_RM_RM_INTERNAL_H

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "src/frame/core_mod.h"
#include "src/rm/rm_func.h"

#define RM_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

#define RM_DEV_TYPE_LOCAL 16u
#define RM_DEV_TYPE_IPC 17u
#define RM_DEV_TYPE_VIRTUAL 32u

/* Configuration ids rm reads or writes besides its camera records. */
#define CFG_IPC_SERIAL_NUM_CMD 96u
#define CFG_GB_RESOLUTION_CMD 213u

/* Online states rm looks at (the camera manager's OAG_DEV_STATE_E). */
#define RM_STATUS_ONLINE 1u
#define RM_STATUS_OFFLINE 2u

/* Record 96: a camera's serial number, keyed by its resource code. */
struct __attribute__((packed)) CFG_IPC_SERIAL_NUM_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    char szSerialNum[32];     /* 8 */
};
static_assert(sizeof(CFG_IPC_SERIAL_NUM_S) == 40);

/* Record 213: the GB/T 28181 resolution code of each of four streams. */
struct __attribute__((packed)) CFG_GB_RESOLUTION_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    uint32_t au32Code[4];     /* 8 */
};
static_assert(sizeof(CFG_GB_RESOLUTION_S) == 24);

/* Capability arrays of one camera, owned by its record. */
struct RM_INPUT_MODE_S {
    uint16_t au16Val[3]; /* IE 635 bytes 2-3, 0-1, byte 4 */
};
struct RM_STREAM_ITEM_S {
    uint16_t au16Val[5]; /* item bytes 2-3, 0-1, 4-5, 6-7, 8-9 */
};
struct RM_STREAM_CAP_S {
    uint8_t au8Head[2]; /* IE 633 bytes 0, 1 */
    std::vector<RM_STREAM_ITEM_S> vecItems;
    uint32_t u32Ext;    /* IE 879 bytes 0-3 */
    uint8_t au8Ext[60]; /* IE 879 bytes 4-63 */
};
struct RM_FISH_STREAM_S {
    uint32_t au32Word[2]; /* IE 851 bytes 0-7 */
    uint8_t au8Data[80];  /* bytes 8-87 */
};
struct RM_FISH_SETUP_S {
    uint32_t au32Word[3]; /* IE 852 bytes 0-11 */
};

struct RM_PORT_MAP_S; /* port forwarding per NIC */

/* One video channel. A local record (type 16) uses only the fields up to
 * u16CapMask; stIpcInfo.stResCode is the key of every record. */
struct RM_CHL_CB_S {
    uint8_t u8Status = RM_STATUS_OFFLINE;
    uint8_t u8VideoLoss = 0;
    uint16_t u16CapMask = 0;
    CFG_IPC_INFO_S stIpcInfo{};   /* key and camera body, as stored */
    RM_IPC_ABILITY_S stAbility{};
    std::vector<RM_INPUT_MODE_S> vecInputModes;
    std::vector<RM_STREAM_CAP_S> vecStreams;
    std::vector<RM_FISH_STREAM_S> vecFishStreams;
    std::vector<RM_FISH_SETUP_S> vecFishSetups;
    char szSerialNum[32] = {};
    uint8_t u8MapNic = 0;         /* NIC (1 .. NIC count + 1) towards the camera, 0 none */
    uint8_t u8MasqSet = 0;        /* 1 while its MASQUERADE rules are installed */
    std::vector<uint16_t> vecPortMap; /* forwarded port per NIC sequence (index 0 = NIC 1), empty until online */
    uint32_t u32GbCfgSent = 0;

    const VMP_RES_CODE_S &Code() const { return stIpcInfo.stResCode; }
};

using RM_CHL_LIST = std::list<std::unique_ptr<RM_CHL_CB_S>>;

/* The module object. */
struct RM_MOD_S {
    CORE_MOD_S stMod;
    uint32_t u32Seq = 1;
    std::vector<uint8_t> vecChlUsed; /* per digital channel: 1 number taken (index = mapping - 1) */
    uint8_t u8ChlNum = 0;
    RM_CHL_LIST stChlList;           /* local records first, then IP records by u8ChlID */
    std::mutex stLock;
};

/* The registry; null until Module_Rm_Create. */
extern RM_MOD_S *gpstRmMod;
extern uint32_t gbRmSerialChanged; /* under stLock */

/* Lookups, stLock held: IP records only, all 8 bytes compared. */
RM_CHL_CB_S *RM_FindChlByResCode(RM_MOD_S *pstRm, const VMP_RES_CODE_S *pstResCode);
/* Any record (local or IP) with that code. */
RM_CHL_CB_S *RM_FindAnyChl(RM_MOD_S *pstRm, const VMP_RES_CODE_S *pstResCode);
/* IP record at that address (byte-equal), port and camera channel index,
 * GB/T 28181 records skipped. */
RM_CHL_CB_S *RM_FindChlByAddr(RM_MOD_S *pstRm, const BP_ADDR_S *pstAddr, uint16_t u16Port, uint8_t u8IpcIdx);
RM_CHL_CB_S *RM_FindChlByResId(RM_MOD_S *pstRm, const char *pszResId);
/* Inserts an IP record before the first one with a greater u8ChlID. */
void RM_InsertIpcChl(RM_MOD_S *pstRm, std::unique_ptr<RM_CHL_CB_S> pstChl);
/* Unlinks and returns the IP record with that code (nullptr when none). */
std::unique_ptr<RM_CHL_CB_S> RM_UnlinkChl(RM_MOD_S *pstRm, const VMP_RES_CODE_S *pstResCode);

/* Fills a channel-information entry from a record; false when its name
 * cannot be read. */
bool RM_FillChlInfo(const RM_CHL_CB_S &stChl, RM_CHL_INFO_S *pstInfo);

/* Reads every local channel and stored camera into the registry (end of
 * registration): 0, 104, or the store's code; nothing kept on failure. */
uint32_t RM_Load(RM_MOD_S *pstRm);
void RM_FreeAllChl(RM_MOD_S *pstRm);
/* Video-loss state of a channel (major 1 minor 0x400 lost / 0x800 back):
 * 0, or 112 when no record has the code. */
uint32_t RM_SetChannelStatus(const VMP_RES_CODE_S *pstResCode, uint32_t u32Value);
/* The platform event callback of rm. */
void RM_ProcEvent(const BP_EVENT_S *pstEvent, void *pArg);
/* Maintenance print "chanlist". */
void RM_PrintChlList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

/* Descriptor of record 96 (registered with rm's other records). */
const CFG_DESC_S *RM_SerialCfgDesc();

#endif
