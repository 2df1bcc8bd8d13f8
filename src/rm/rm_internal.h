/*
 * The channel registry inside "rm": the module object, one record per video
 * channel and the lookups its handlers share. Everything here is guarded
 * by RM_MOD_S::stLock (one mutex, never recursive, taken alone: no message
 * is sent and no other module's lock is taken while it is held).
 */
#ifndef NVR_RM_RM_INTERNAL_H
#define NVR_RM_RM_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/conf/conf_preview.h" /* record 91, the video outputs per slot */
#include "src/frame/core_mod.h"
#include "src/rm/rm_cfg.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg_all.h"

#define RM_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

#define RM_DEV_TYPE_LOCAL 16u
#define RM_DEV_TYPE_IPC 17u
#define RM_DEV_TYPE_VIRTUAL 32u

/* The GB/T 28181 configuration event (major 6): 128 the channel's first,
 * 256 every later one. */
struct __attribute__((packed)) RM_GB_CFG_EVENT_S {
    uint32_t u32Reserved;     /*   0 */
    VMP_RES_CODE_S stResCode; /*   4 */
    char szName[64];          /*  12 */
    uint8_t u8Online;         /*  76 */
    uint8_t u8Valid;          /*  77 */
    uint8_t u8Kind;           /*  78 */
    uint8_t u8Streams;        /*  79 */
    BP_ADDR_S stAddr;         /*  80 */
    char szManufacturer[32];  /* 100 */
    char szModel[32];         /* 132 */
};
static_assert(sizeof(RM_GB_CFG_EVENT_S) == 164);

/* Online states rm looks at (the camera manager's OAG_DEV_STATE_E). */
#define RM_STATUS_ONLINE 1u
#define RM_STATUS_OFFLINE 2u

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

/* rm's module handle, for what it sends (after Module_Rm_Create). */
inline uint32_t RM_Hmod()
{
    return gpstRmMod->stMod.hModHandle;
}

/* Whether a camera of that protocol may not share its address, port and
 * channel index with another channel: all but protocol 3 and 100-131. */
inline bool RM_NeedAddrCheck(uint8_t u8Protocol)
{
    return u8Protocol != 3 && (u8Protocol < 100 || u8Protocol > 131);
}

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

/* The camera parameters of an add, from the request. */
struct RM_IPC_PARAM_S {
    BP_ADDR_S stAddr;
    uint16_t u16Port;
    char szUser[21];
    char szPasswd[65];
    uint8_t u8Protocol, u8IpcIdx, u8SyncTime, u8AddType;
};
/* What some adds know besides (zero when not given). */
struct RM_EXTRA_PARAM_S {
    uint8_t au8Mac[6];
    char szSerial[33];
    uint32_t u32Bind;            /* 1: show on stBind's output and pane */
    VMP_DISPLAY_SEQ_S stBind;
    uint8_t u8GbParam;
    char szResId[33];
};

/* A camera body from a request's fields: u8AuthValid 1 when user and
 * password are both set; netmask, gateway and reported fields 0. */
CFG_IPC_INFO_S RM_BodyFrom(const VMP_RES_CODE_S &stCode, const VMP_SERVER_ADDR_S &stAddr,
                           const VMP_LOGIN_ACCOUNT_S &stAcc, const VMP_IPC_ATTR_S &stAttr, const uint8_t au8Mac[6]);

/* Channel numbers (rm's context): the resource code of the number taken.
 * AllocChlIndex: lowest free, 50003 none. AllocChlIndexAt: 50218 for 0,
 * 50003 beyond the digital channels, 50600 taken. */
uint32_t RM_AllocChlIndex(VMP_RES_CODE_S *pstCode);
uint32_t RM_AllocChlIndexAt(uint32_t u32Num, VMP_RES_CODE_S *pstCode);
uint32_t RM_FreeChlIndex(uint32_t u32Num);
bool RM_HasFreeChl();
/* The board's region code; "IN" when it cannot be read. */
std::string RM_GetRegionCode();

/* A camera entry may not name one of this recorder's own services (a port
 * of the port record at a loopback, unspecified or own interface address;
 * a user-defined RTSP protocol's port is its record's): the camera poll
 * would log in to the recorder itself, and its failed logins lock that
 * user out at the loopback address. 0, RM_E_CHL_EXISTS (the address and
 * port are taken, logged), or the store's code. */
uint32_t RM_CheckOwnService(const BP_ADDR_S &stAddr, uint16_t u16Port, uint8_t u8Protocol);

/* The add core: record, stored copy, defaults, preview. On failure nothing
 * of the channel is left and its number is free. */
uint32_t RM_DevAdd(const VMP_RES_CODE_S &stCode, const RM_IPC_PARAM_S &stParam, const RM_EXTRA_PARAM_S &stExtra);
/* 10100 to "oag_ctrl", "linkage" and "stor". */
uint32_t RM_DevAddNotify(const std::vector<VMP_ADD_CHL_S> &vecList, const RM_IPC_PARAM_S &stParam);
void RM_SetMotionDefaults(const std::vector<VMP_RES_CODE_S> &vecCodes);
/* Removes a channel and what an add created for it. */
void RM_RemoveChl(const VMP_RES_CODE_S &stCode);

/* Finds a camera channel by MAC and camera channel index, as the quick and
 * multi-channel adds search (lock taken inside). */
enum { RM_FOUND_NONE = 0, RM_FOUND_SAME = 1, RM_FOUND_PNP = 2 };
int RM_FindByMac(const uint8_t au8Mac[6], uint8_t u8IpcIdx, VMP_RES_CODE_S *pstFound);
/* Moves an existing channel to a new address (keeps its other settings). */
uint32_t RM_DevAddQuickModProc(const VMP_RES_CODE_S &stCode, const BP_ADDR_S &stNewAddr);

/* The capability answer's inverse of the image word reordering. */
void RM_ImageCapToIe(const uint32_t au32Record[65], uint32_t *pu32Ie, size_t ulWords);

/* Installs a camera body in its record (duplicate check, forwarding)
 * and stores it; a failed write puts the old body back. */
/* bWithChl: the failure texts name the channel (the address learnt from the
 * camera manager). */
uint32_t RM_InstallBody(const CFG_IPC_INFO_S &stNew, const CFG_IPC_INFO_S &stOld, bool bWithChl = false);
/* 10101 to "oag_ctrl" built from a body. */
uint32_t RM_SendChlModMsgToOag(const CFG_IPC_INFO_S &stBody);

/* Events. */
void RM_SendChannelInfoChangeEvent();
void RM_SendSeqChangeEvent(const std::vector<VMP_RES_CODE_S> &vecVo);
void RM_SendGbConfChgEvent(const VMP_RES_CODE_S &stCode);

/* Port forwarding towards a camera channel (Part of rm_portmap.cpp). */
uint32_t RM_PortMappingInit();
void RM_PortMappingUpdate(const VMP_RES_CODE_S &stCode);
/* stLock held: a channel's rules follow a new body, or go with it. */
void RM_PortMappingMod(RM_CHL_CB_S &stChl, const CFG_IPC_INFO_S &stNew);
void RM_PortMappingDel(RM_CHL_CB_S &stChl);

/* Descriptor of record 96 (registered with rm's other records). */
const CFG_DESC_S *RM_SerialCfgDesc();

#endif
