/*
 * Module "stor", disk side: disks and arrays, their property, use type and
 * formatting, disk health, the full-disk strategy, disk groups and the
 * channels' quotas. The driver owns the disk table; nothing here caches it.
 *
 * Every handler runs in the module's message (or event) context and takes
 * no lock. Handlers answer through the module's one sender, STOR_SendRsp
 * (stor.h), with the module's handle.
 */
#ifndef NVR_STOR_STOR_DISK_H
#define NVR_STOR_STOR_DISK_H

#include <cstdint>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_types.h"

/* ---- Records ---- */

#define CFG_DISK_ATTR_CMD 20u            /* STOR_CFG_DISK_ATTR_S keyed (DEU, slot) */
#define CFG_STOR_FULL_STRATEGY_CMD 130u  /* u32 */
#define CFG_RAID_MODE_CMD 140u           /* u32, byte 0 the mode */
#define CFG_ARRAY_ATTR_CMD 141u          /* STOR_CFG_DISK_ATTR_S keyed (255, slot) */
#define CFG_SMART_CHECK_CMD 143u         /* u32 */
#define CFG_DISK_GROUP_CMD 155u          /* u32, byte 0: 1 groups on */
#define CFG_RES_USE_TYPE_CMD 192u        /* STOR_CFG_RES_USE_TYPE_S keyed (ext type, slot) */
#define CFG_EXT_DISK_USE_TYPE_CMD 195u   /* STOR_CFG_EXT_USE_S keyed (ext type, slot) */

/* Attribute (property) of a disk (20) or an array (141). */
struct __attribute__((packed)) STOR_CFG_DISK_ATTR_S {
    uint8_t u8DeuId;     /* 0 key */
    uint8_t u8Slot;      /* 1 key, from 0 */
    uint8_t au8Zero[2];  /* 2 */
    uint32_t u32Attr;    /* 4 0 read-write, 1 read-only, 2 redundancy */
};
static_assert(sizeof(STOR_CFG_DISK_ATTR_S) == 8);

/* Use type of an external disk (192); only bytes 0 to 2 are read here. */
struct __attribute__((packed)) STOR_CFG_RES_USE_TYPE_S {
    uint8_t u8ExtType;        /* 0 key: 0, 1, 2 for DEU 254, 253, 252 */
    uint8_t u8Slot;           /* 1 key */
    uint8_t u8UseType;        /* 2 0 normal, 1 backup */
    uint8_t au8Rest[281];     /* 3 */
};
static_assert(sizeof(STOR_CFG_RES_USE_TYPE_S) == 284);

/* New use type of an external disk (195). */
struct __attribute__((packed)) STOR_CFG_EXT_USE_S {
    uint8_t u8ExtType;    /* 0 key */
    uint8_t u8Slot;       /* 1 key */
    uint8_t au8Zero[2];   /* 2 */
    uint8_t u8UseType;    /* 4 */
    uint8_t au8Zero2[3];  /* 5 */
};
static_assert(sizeof(STOR_CFG_EXT_USE_S) == 8);

/* One row of the quota view (what record 129 would hold): derived
 * from the channels' records 42, never stored. */
struct __attribute__((packed)) STOR_QUOTA_ROW_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint32_t u32InUse;        /*  8 1 when the channel has a record 42 */
    uint32_t u32VideoQuota;   /* 12 GB */
    uint32_t u32PicQuota;     /* 16 GB */
    uint8_t u8DiskGroup;      /* 20 */
    uint8_t au8Pad[3];        /* 21 */
};
static_assert(sizeof(STOR_QUOTA_ROW_S) == 24);

/* Descriptors of the records above for the start-up's registration. */
const CFG_DESC_S *STOR_DiskCfgDescs(uint32_t *pu32Num);

/* ---- Storage resource codes ---- */

#define STOR_DEV_TYPE_DISK 16u
#define STOR_RES_LOCAL_DISK 10u
#define STOR_RES_ARRAY 19u
#define STOR_RES_EXT0 24u /* DEU 254, network disks */
#define STOR_RES_EXT1 25u /* DEU 253 */
#define STOR_RES_EXT2 26u /* DEU 252 */
#define STOR_DEU_ARRAY 255u

/* u8ResType of a DEU id; 0 (logged "Invalid u8DeuId=%u.") for another. */
uint8_t STOR_ResTypeOfDeu(uint32_t u32DeuId);
/* External type 0/1/2 of DEU 254/253/252; 112 for another id. */
uint32_t STOR_ExtDisk_DeuID_To_Type(uint32_t u32DeuId, uint32_t *pu32Type);

/* ---- Common ---- */

/* The module handle the handlers answer and send with (the module's
 * start-up sets it; tests that run the disk side alone bind it here). */
void STOR_DiskBind(uint32_t hMod);

/* Summed capacity and free space (GB) of the usable disks: capType 0 all,
 * 1 those of diskGroup; another type sums nothing. 0, 102 (missing output,
 * more than 56 rows), 104, 112 (driver). */
uint32_t STOR_GetDiskCapInfo(uint32_t u32CapType, uint32_t u32DiskGroup, uint32_t *pu32TotalGB,
                             uint32_t *pu32FreeGB);

/* Optional hook of the disk list: (1, query block) after the driver
 * answered, (0, codec object) after the entries were written. */
typedef void (*STOR_DISK_LIST_HOOK_PF)(uint32_t u32Stage, void *pArg);
void STOR_SetDiskListHook(STOR_DISK_LIST_HOOK_PF pfnHook);

/* Property and group of a disk in the driver (5381). The driver's code. */
uint32_t STOR_SetPropToDrv(uint32_t u32DeuId, uint32_t u32Slot, uint32_t u32Attr, uint32_t u32Group);
/* Stores count attribute records under 20 (types 10, 24) or 141 (19);
 * 102 for another type, 50202 on the first failing store. */
uint32_t STOR_SetCfgDiskOrArrayInfo(uint32_t u32ResType, uint32_t u32Count, const STOR_CFG_DISK_ATTR_S *pstRecs);

/* ---- What the disk side needs of the recording side ----
 * The recording side (channel objects, stream control) fills these hooks
 * at start-up; while a hook is empty the channel counts as not found. */
struct STOR_CHL_STATE_S {
    uint32_t bValid;         /* ChlValid */
    uint8_t u8StreamIndex;   /* StreamIndex */
    uint32_t u32Section;     /* enTimeSection */
    uint64_t u64RecvType;    /* RecvType */
    uint32_t bEnable, bSetup, bRedunStarted, bRedunSetup;
};
struct STOR_CHL_HOOKS_S {
    /* The channel's object; false when none. */
    bool (*pfnGetChl)(const VMP_RES_CODE_S *pstChl, STOR_CHL_STATE_S *pstOut);
    /* STOR_SRCtl (channel, command, whence, reasons, stream index, stream
     * selection): the recording side's stream control. */
    uint32_t (*pfnSRCtl)(const VMP_RES_CODE_S *pstChl, uint32_t u32Cmd, uint32_t u32Whence, uint64_t u64Reasons,
                         uint8_t u8StreamIndex, uint32_t u32Select);
    /* Clears the channel's object after a deletion. */
    void (*pfnClearChl)(const VMP_RES_CODE_S *pstChl);
    /* Replenishment hook: operation 0 (state of channel u8ChlID, out 1
     * when replenishing), 1 (move the replenishment stream from the old
     * group). nullptr: no replenishment. */
    uint32_t (*pfnAnr)(uint32_t u32Op, const VMP_RES_CODE_S *pstChl, uint32_t u32OldGroup, uint32_t *pu32State);
};
void STOR_SetChlHooks(const STOR_CHL_HOOKS_S *pstHooks);

/* The disk steps of the module's start-up (stor_disk_side.cpp): phase 0
 * fills the channel hooks and pushes the stored disk
 * settings before the channels are set up; phase 1 the full-disk strategy
 * after them. */
uint32_t STOR_InitDiskSide(uint32_t u32Phase);

/* ---- Start-up (in this order, after the RAID mode) ---- */

/* Groups on: 5401 with 1 (before anything else of the disks). */
uint32_t STOR_InitDiskGroup();
/* The hot-standby work mode to the driver (5404). */
uint32_t STOR_InitWorkMode();
/* The stored RAID mode to the driver (5398). */
uint32_t STOR_InitRaidMode();
/* Stored attributes of every disk slot or array to the driver. */
uint32_t STOR_InitDiskProperty();
/* The S.M.A.R.T. check switch (record 143) to the driver (5391). */
uint32_t STOR_InitSmartEnable();
/* The full-disk strategy (record 130) to the driver: 50201 read, 112 driver. */
uint32_t STOR_InitFullStrategy();
/* Picture storage of every channel with a record 42. */
uint32_t STOR_InitPicStorage();

/* ---- Handlers (VMP_PROC_PF) ---- */

uint32_t STOR_ProcQueryDiskList(VMP_MSG_OBJ_S *pstObj, void *pvModule);    /* 1400 */
uint32_t STOR_ProcQryHDDiskInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);    /* 634 */
uint32_t STOR_ProcSetDiskProperty(VMP_MSG_OBJ_S *pstObj, void *pvModule);  /* 1401 */
uint32_t STOR_ProcInitDisk(VMP_MSG_OBJ_S *pstObj, void *pvModule);         /* 1402 */
uint32_t STOR_ProcQryDiskSmartInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule); /* 1403 */
uint32_t STOR_ProcSetDiskSmartInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule); /* 1404 */
uint32_t STOR_ProcQrySmartChkEnable(VMP_MSG_OBJ_S *pstObj, void *pvModule); /* 1405 */
uint32_t STOR_ProcSetSmartChkEnable(VMP_MSG_OBJ_S *pstObj, void *pvModule); /* 1406 */
uint32_t STOR_ProcQryDiskBadSector(VMP_MSG_OBJ_S *pstObj, void *pvModule); /* 1407 */
uint32_t STOR_ProcSetDiskBadSector(VMP_MSG_OBJ_S *pstObj, void *pvModule); /* 1408 */
uint32_t STOR_ProcQryBadSectDiskNum(VMP_MSG_OBJ_S *pstObj, void *pvModule); /* 1409 */
uint32_t STOR_ProcQryFullStgy(VMP_MSG_OBJ_S *pstObj, void *pvModule);      /* 621 */
uint32_t STOR_ProcSetFullStgy(VMP_MSG_OBJ_S *pstObj, void *pvModule);      /* 622 */
uint32_t STOR_ProcQryDiskGrpStatus(VMP_MSG_OBJ_S *pstObj, void *pvModule); /* 1410 */
uint32_t STOR_ProcSetDiskGrpStatus(VMP_MSG_OBJ_S *pstObj, void *pvModule); /* 1411 */
uint32_t STOR_ProcGetInuseDiskGrp(VMP_MSG_OBJ_S *pstObj, void *pvModule);  /* 1412 */
uint32_t STOR_ProcGetChlQuotaInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);  /* 743 */
uint32_t STOR_ProcSetChlQuotaInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);  /* 744 */
uint32_t STOR_ProcGetAllChlQuotaInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule); /* 745 */
uint32_t STOR_ProcAddIpcMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);        /* 10100 */

/* Platform events: a disk came back online (major 0, minor 16, alarm
 * record) and a camera channel was deleted (major 1, minor 256, its code). */
void STOR_EventDiskOnline(const BP_EVENT_S *pstEvent);
void STOR_EventChlDeleted(const BP_EVENT_S *pstEvent);

/* Moves a channel's recording (and stores the group) / its pictures. */
uint32_t STOR_ChangeChlDiskGrp(const VMP_RES_CODE_S *pstChl, uint32_t u32Old, uint32_t u32New);
uint32_t STOR_ChangePicChlDiskGrp(const VMP_RES_CODE_S *pstChl, uint32_t u32Old, uint32_t u32New);
/* A channel's picture storage (DRV_SnapCtl u32Cmd with the 112-byte block). */
uint32_t STOR_SRSnapCtl(const VMP_RES_CODE_S *pstChl, uint32_t u32Cmd, uint8_t u8ChanType, uint32_t u32PicQuota,
                        uint32_t bDel);

#endif
