/*
 * Locks of recorded files and record tags in the recording store of the
 * media driver (DRV_DiskCtl): the blocks shared by the process and the
 * simulated board (offsets in the comments).
 *
 * The simulated board keeps both in the index of each disk (drv_stor.h):
 * a segment file's lock flag (locked files are never overwritten when the
 * disks fill up) and the tags table. A tag lives on the disk that holds
 * its channel's recording at the tag's time (else the first usable disk);
 * its 64-bit id is (disk number + 1) << 32 | row, so a tag goes with its
 * disk. At most DRV_TAG_PER_CHANNEL tags per channel: one more is refused
 * with DRV_TAG_E_FULL.
 *
 * File names in these blocks are the plain segment names of the index;
 * a name holding '/' or starting with '.' names no file (not found).
 */
#ifndef NVR_PLATFORM_DRV_DRV_STOR_LOCK_H
#define NVR_PLATFORM_DRV_DRV_STOR_LOCK_H

#include <cstddef>
#include <cstdint>

#include "platform/drv/drv_vod.h"

enum DRV_STOR_LOCK_CMD_E : uint32_t {
    DRV_DISK_LOCK_FILE_QUERY = 5394, /* DRV_LOCK_FILE_QUERY_S */
    DRV_DISK_LOCK_FILE_SET = 5395,   /* DRV_LOCK_FILE_SET_S */
    DRV_DISK_FILE_INFO = 5396,       /* DRV_FILE_INFO_S */
    DRV_DISK_TIME_RANGE = 5397,      /* DRV_REC_TIME_RANGE_S */
    DRV_DISK_TAG_ADD = 5408,         /* DRV_REC_TAG_S */
    DRV_DISK_TAG_QUERY = 5409,       /* DRV_TAG_QUERY_S */
    DRV_DISK_TAG_SET = 5410,         /* DRV_REC_TAG_S: id and name */
    DRV_DISK_TAG_DEL = 5411,         /* DRV_REC_TAG_S: id */
    DRV_DISK_FILE_AT_TIME = 5412,    /* DRV_FILE_AT_TIME_S */
    DRV_DISK_INTG_QUERY = 5413,      /* DRV_INTG_QUERY_S */
};

#define DRV_TAG_PER_CHANNEL 1000u
/* A channel already holds DRV_TAG_PER_CHANNEL tags. */
#define DRV_TAG_E_FULL 207u

/* One file of a lock-file query, 96 bytes. A backup's file list takes
 * these entries as they are (drv_vod.h DRV_VOD_BACKUP_FILE_S). */
struct __attribute__((packed)) DRV_LOCK_FILE_S {
    char szName[64];     /*  0 segment file name */
    uint32_t u32ChlIdx;  /* 64 channel index (res id byte 0) */
    uint32_t u32Begin;   /* 68 */
    uint32_t u32End;     /* 72 */
    uint32_t u32Pad;     /* 76 */
    uint64_t u64Bits;    /* 80 reason bits */
    uint32_t u32Locked;  /* 88 1 locked */
    uint32_t u32SizeKb;  /* 92 size of the file, KiB */
};
static_assert(sizeof(DRV_LOCK_FILE_S) == 96);

/* 5394, 10176 bytes: the files of the channels touching [begin, end]
 * whose reasons match, in time order, by index [first, last] (at most
 * 100). Lock flag (selection offset 556) 1: locked files only; 0: every
 * file. */
#define DRV_LOCK_FILES_MAX 100u
struct __attribute__((packed)) DRV_LOCK_FILE_QUERY_S {
    DRV_REC_SEL_S stSel;                         /*   0 block time at 540 */
    uint32_t u32First;                           /* 560 */
    uint32_t u32Last;                            /* 564 */
    uint32_t u32Total;                           /* 568 out: matching files */
    uint32_t u32Count;                           /* 572 out */
    DRV_LOCK_FILE_S astFile[DRV_LOCK_FILES_MAX]; /* 576 */
};
static_assert(sizeof(DRV_LOCK_FILE_QUERY_S) == 10176);
static_assert(offsetof(DRV_LOCK_FILE_QUERY_S, astFile) == 576);

/* 5395, 68 bytes. */
struct __attribute__((packed)) DRV_LOCK_FILE_SET_S {
    char szName[64];   /*  0 */
    uint32_t u32Lock;  /* 64 non-zero lock, 0 unlock */
};
static_assert(sizeof(DRV_LOCK_FILE_SET_S) == 68);

/* One part of a file, 24 bytes. A segment file of the simulated store
 * is one part. */
struct __attribute__((packed)) DRV_FILE_PART_S {
    uint32_t u32Begin; /*  0 */
    uint32_t u32End;   /*  4 */
    uint64_t u64Bits;  /*  8 reason bits */
    uint64_t u64Size;  /* 16 bytes */
};
static_assert(sizeof(DRV_FILE_PART_S) == 24);

/* 5396, 6216 bytes. */
struct __attribute__((packed)) DRV_FILE_INFO_S {
    char szName[64];              /*  0 */
    uint32_t u32Count;            /* 64 out, at most 256 */
    uint32_t u32ResId;            /* 68 out: the file's res id */
    DRV_FILE_PART_S astPart[256]; /* 72 */
};
static_assert(sizeof(DRV_FILE_INFO_S) == 6216);

/* 5397, 540 bytes: the first and last recorded second of the channels
 * (0 and 0 when none). */
struct __attribute__((packed)) DRV_REC_TIME_RANGE_S {
    char szGroup[16];         /*   0 "001" */
    uint32_t u32IdCount;      /*  16 at most 128 */
    uint32_t au32ResId[128];  /*  20 */
    uint32_t u32Earliest;     /* 532 out */
    uint32_t u32Latest;       /* 536 out */
};
static_assert(sizeof(DRV_REC_TIME_RANGE_S) == 540);

/* 5412, 104 bytes: the file of a res id that holds a second. */
struct __attribute__((packed)) DRV_FILE_AT_TIME_S {
    uint32_t u32ResId;    /*   0 */
    uint32_t u32Time;     /*   4 */
    char szName[64];      /*   8 out */
    uint32_t u32Pad0;     /*  72 */
    uint32_t u32Begin;    /*  76 out */
    uint32_t u32End;      /*  80 out */
    uint8_t au8Pad1[16];  /*  84 */
    uint32_t u32Locked;   /* 100 out: 1 when the file is locked */
};
static_assert(sizeof(DRV_FILE_AT_TIME_S) == 104);

/* One tag, 64 bytes. */
struct __attribute__((packed)) DRV_REC_TAG_S {
    uint64_t u64Id;     /*  0 out of an add */
    uint32_t u32ResId;  /*  8 */
    uint32_t u32Time;   /* 12 the tag's moment; 5410 and 5411: 1 when the
                         * tag must be of the res id at 8 (else not found) */
    char szName[48];    /* 16 at most 47 characters */
};
static_assert(sizeof(DRV_REC_TAG_S) == 64);

/* 5409, 6992 bytes: tags of the channels whose time lies in [begin, end]
 * (and not before the block time) and whose name contains the filter
 * (empty: every name), by time, index [first, last] (at most 100). */
#define DRV_TAGS_MAX 100u
struct __attribute__((packed)) DRV_TAG_QUERY_S {
    uint32_t u32IdCount;             /*    0 at most 128 */
    uint32_t au32ResId[128];         /*    4 */
    char szName[48];                 /*  516 */
    uint32_t u32Begin;               /*  564 */
    uint32_t u32End;                 /*  568 */
    uint32_t u32BlockTime;           /*  572 */
    uint32_t u32First;               /*  576 */
    uint32_t u32Last;                /*  580 */
    uint32_t u32Total;               /*  584 out */
    uint32_t u32Count;               /*  588 out */
    DRV_REC_TAG_S astTag[DRV_TAGS_MAX]; /* 592 */
};
static_assert(sizeof(DRV_TAG_QUERY_S) == 6992);
static_assert(offsetof(DRV_TAG_QUERY_S, astTag) == 592);

/* Condition of a smart search, 260 bytes. The simulated store keeps no
 * analytics of its own: it matches the events recorded with the
 * channel's recording (DRV_SR_ADD_EVENT), of the event type u8Rule (0:
 * every type); the rule text is not read. */
struct __attribute__((packed)) DRV_INTG_COND_S {
    uint8_t u8Rule;      /*   0 */
    uint8_t au8Pad[3];   /*   1 */
    char szRule[256];    /*   4 */
};
static_assert(sizeof(DRV_INTG_COND_S) == 260);

/* 5413, 16032 bytes: the spans of a res id (kind 0 or 5) in [begin, end]
 * that match the condition, clipped to the range, in time order, at most
 * 2000. The condition's address travels as 64 bits at 20; the fields
 * behind it move by 4. */
#define DRV_INTG_SPANS_MAX 2000u
struct __attribute__((packed)) DRV_INTG_QUERY_S {
    uint32_t u32ResId;                          /*  0 */
    uint32_t u32Begin;                          /*  4 */
    uint32_t u32End;                            /*  8 */
    uint32_t u32BlockTime;                      /* 12 */
    uint32_t u32Zero;                           /* 16 */
    uint64_t u64Cond;                           /* 20 address of a DRV_INTG_COND_S */
    uint32_t u32Count;                          /* 28 out */
    uint32_t astSpan[DRV_INTG_SPANS_MAX][2];    /* 32 {begin, end} */
};
static_assert(sizeof(DRV_INTG_QUERY_S) == 16032);

/* Dispatch from DRV_DiskCtl: *pbKnown false when the code is not one of
 * these. */
uint32_t DRV_StorLockCtl(uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len, bool *pbKnown);

#endif
