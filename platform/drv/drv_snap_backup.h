/*
 * Picture backups and previews of the media driver (DRV_VodCtl 6410-6415)
 * and a stored picture's record by name (DRV_SnapCtl 8200): the blocks
 * shared by the process and the simulated board (offsets in the comments)
 * and the board's test controls.
 *
 * A backup copies stored pictures (drv_snap.h) into a directory of a
 * mounted backup root (drv_vod.h DRV_BackupMount): the listed pictures
 * (kind 0) or every picture matching a search condition (kind 2). The
 * board names the copies "ch<NN>-<utc>.jpg" (a "-<n>" before ".jpg" when
 * taken) and creates them with O_CREAT|O_EXCL|O_NOFOLLOW in the directory
 * opened with O_NOFOLLOW; a directory outside every mounted root is
 * refused (102). Each picture takes backup_block_ms of platform time (the
 * board key of the recording backups, 0 by default), so tests can watch
 * the progress. A picture deleted before its turn is skipped (counted
 * done); a failed copy ends the backup as failed and removes its copies;
 * a cancel (6412) stops a running backup and removes its copies, and
 * forgets a finished one (its copies stay). Picture backups raise no
 * events: clients follow them with 6413.
 *
 * A preview steps through its listed pictures on the platform clock: it
 * is created showing the first picture, held; code 1 (6415) plays, one
 * picture every u32Value ms (1000 when 0) until the last one has been
 * shown that long (then it ends, held on the last); 3001 shows the next
 * picture and holds; 6402 holds; 6403 stops and releases it. Preview
 * handles count from DRV_SNAP_PREVIEW_HANDLE_BASE, so 6402 and 6403 tell
 * them from playback tasks.
 *
 * The daylight-saving table of 6411 is not used: copies are named in UTC.
 * Blocks that carry addresses (6411, 6414) carry them as 64-bit fields in
 * the natural 64-bit layout.
 */
#ifndef NVR_PLATFORM_DRV_DRV_SNAP_BACKUP_H
#define NVR_PLATFORM_DRV_DRV_SNAP_BACKUP_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/drv/drv_snap.h"

enum DRV_VOD_SNAP_CMD_E : uint32_t {
    DRV_VOD_SNAP_BACKUP_SETUP = 6410,    /* DRV_SNAP_WHOLE_SETUP_S */
    DRV_VOD_SNAP_BACKUP_START = 6411,    /* DRV_SNAP_BACKUP_S */
    DRV_VOD_SNAP_BACKUP_CANCEL = 6412,   /* DRV_VOD_TASK_S: the backup handle */
    DRV_VOD_SNAP_BACKUP_PROGRESS = 6413, /* DRV_SNAP_BACKUP_PROGRESS_S */
    DRV_VOD_SNAP_PREVIEW_SETUP = 6414,   /* DRV_SNAP_PREVIEW_S */
    DRV_VOD_SNAP_PREVIEW_PLAY = 6415,    /* DRV_SNAP_PREVIEW_PLAY_S */
};

/* DRV_SnapCtl: a stored picture's record by its name (DRV_SNAP_PIC_INFO_S,
 * the name in, the rest out); 108 when the store has no such picture. */
#define DRV_SNAP_PIC_INFO 8200u

/* Backup kinds (6411 offset 872). */
#define DRV_SNAP_BACKUP_LISTED 0u
#define DRV_SNAP_BACKUP_WHOLE 2u

/* Preview ids (6414 offset 0): the display point in the low byte. */
#define DRV_SNAP_PREVIEW_ID_BASE 0x04000000u
#define DRV_SNAP_PREVIEW_HANDLE_BASE 0x70000000u

/* Preview play codes (6415 offset 12). */
#define DRV_SNAP_PREVIEW_PLAY 1
#define DRV_SNAP_PREVIEW_STEP 3001

/* 6410, 560 bytes: what a whole backup of the condition would copy. */
struct __attribute__((packed)) DRV_SNAP_WHOLE_SETUP_S {
    DRV_SNAP_QUERY_COND_S stCond; /*   0 */
    uint32_t u32Pictures;         /* 552 out: matching pictures */
    uint32_t u32SizeKb;           /* 556 out: their size, KiB rounded up */
};
static_assert(sizeof(DRV_SNAP_WHOLE_SETUP_S) == 560);

/* 6411, 880 bytes, natural 64-bit layout (the list address at 8). */
struct DRV_SNAP_BACKUP_S {
    uint32_t u32Count;            /*   0 listed pictures */
    uint32_t u32Pad0;             /*   4 */
    const char (*pacNames)[64];   /*   8 their names */
    char szDst[256];              /*  16 target directory (rooted, real) */
    DRV_SNAP_QUERY_COND_S stCond; /* 272 kind 2 */
    uint8_t au8Dst[48];           /* 824 daylight-saving table */
    uint32_t u32Kind;             /* 872 DRV_SNAP_BACKUP_* */
    uint32_t u32Handle;           /* 876 out */
};
static_assert(sizeof(DRV_SNAP_BACKUP_S) == 880);
static_assert(offsetof(DRV_SNAP_BACKUP_S, pacNames) == 8);
static_assert(offsetof(DRV_SNAP_BACKUP_S, szDst) == 16);
static_assert(offsetof(DRV_SNAP_BACKUP_S, stCond) == 272);
static_assert(offsetof(DRV_SNAP_BACKUP_S, u32Kind) == 872);

/* 6413, 16 bytes: the progress of one backup. */
struct __attribute__((packed)) DRV_SNAP_BACKUP_PROGRESS_S {
    uint32_t u32Handle; /*  0 in */
    uint32_t u32Total;  /*  4 out pictures */
    uint32_t u32Done;   /*  8 out pictures copied or skipped */
    uint32_t u32State;  /* 12 out 0 running, 1 done, 2 failed */
};
static_assert(sizeof(DRV_SNAP_BACKUP_PROGRESS_S) == 16);

/* 6414, 40 bytes, natural 64-bit layout. */
struct DRV_SNAP_PREVIEW_S {
    uint32_t u32Id;                   /*  0 DRV_SNAP_PREVIEW_ID_BASE + display point */
    uint32_t u32Count;                /*  4 pictures */
    const char (*pacNames)[64];       /*  8 their names */
    uint32_t u32Option;               /* 16 carried */
    uint32_t u32HasAreas;             /* 20 1: areas are given */
    const uint16_t (*pau16Areas)[4];  /* 24 one area per picture */
    uint32_t u32Handle;               /* 32 out */
    uint32_t u32Pad;                  /* 36 */
};
static_assert(sizeof(DRV_SNAP_PREVIEW_S) == 40);
static_assert(offsetof(DRV_SNAP_PREVIEW_S, pau16Areas) == 24);
static_assert(offsetof(DRV_SNAP_PREVIEW_S, u32Handle) == 32);

/* 6415, 48 bytes. */
struct __attribute__((packed)) DRV_SNAP_PREVIEW_PLAY_S {
    uint32_t u32Handle;   /*  0 */
    uint32_t u32Value;    /*  4 ms each picture is shown while playing */
    uint32_t u32Pad;      /*  8 */
    int32_t s32Code;      /* 12 DRV_SNAP_PREVIEW_PLAY or _STEP; others 102 */
    uint8_t au8Res[32];   /* 16 */
};
static_assert(sizeof(DRV_SNAP_PREVIEW_PLAY_S) == 48);

/* Handlers behind drv.cpp's tables: DRV_VodCtl (bVod) 6410-6415, and
 * 6402/6403 on a preview's handle; DRV_SnapCtl 8200. *pbKnown tells
 * whether the command was taken here. */
uint32_t DRV_SnapBackupCommand(bool bVod, uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len, bool *pbKnown);

/* Board side (drv_snap.cpp): a stored picture's record and rooted path by
 * its name; false when there is none. */
bool DrvSnapPicFind(const std::string &strName, DRV_SNAP_PIC_INFO_S *pstInfo, std::string *pstrPath);

/* ---- Test controls ---- */

struct DRV_SNAP_PREVIEW_INFO_S {
    bool bFound = false;
    uint32_t u32Id = 0;
    uint32_t u32Option = 0;
    uint32_t u32Count = 0;
    uint32_t u32Index = 0;    /* picture shown now, from 0 */
    std::string strName;      /* its name */
    bool bPlaying = false;
    bool bEnded = false;
    uint32_t u32DwellMs = 0;
    bool bAreas = false;
    uint16_t au16Area[4] = {}; /* of the picture shown */
};
/* A preview's state at the platform clock's present. */
DRV_SNAP_PREVIEW_INFO_S DRV_SnapPreviewInfo(uint32_t u32Handle);
/* Open previews and backups (finished ones included). */
uint32_t DRV_SnapPreviewCount();
uint32_t DRV_SnapBackupCount();
/* Stops every backup and forgets every preview. */
void DRV_SnapBackupReset();

/* The removable device mounted at the rooted strRoot was unplugged:
 * every running picture backup into it ends failed (state 2) with its
 * copies removed (drv_vod.h DRV_RemovablePlug). */
void DRV_SnapBackupLost(const std::string &strRoot);

#endif
