/*
 * Disks and the recording store of the media driver: the blocks of
 * DRV_DiskCtl and DRV_SRCtl shared by the process and the simulated board
 * (offsets in the comments), and the board's test controls.
 *
 * The simulated board keeps each disk as a directory under the root,
 * "/var/lib/nvrsim/disk/<DEU>-<slot>/", with a "meta" file (status,
 * property, use, group code), its recordings and one SQLite index
 * ("index.db"). Sizes come from the board profile: disk<N>.size_mb for
 * slot index N (0 or absent: an empty slot), netdisk<N>.size_mb for the
 * network disks (DEU 254, or the external unit netdisk<N>.deu names);
 * disk_count_scale multiplies every byte the
 * store writes, so tests reach quotas and full disks with seconds of
 * video. stor_segment_s [300] is the longest segment, disk_format_ms
 * [2000] how long a format shows progress.
 *
 * Recordings: one MPEG-TS file per segment (the media as the camera sent
 * it, never transcoded), named "<type>-<chl>-<copy>-<utc begin>-<n>.ts"
 * (at most 63 characters), beside a frame index "<same>.idx" of 16-byte
 * records {u32 UTC second, u32 milliseconds, u64 file offset} whose top
 * offset bit marks a key frame.
 *
 * Blocks that carry an address on the 32-bit board (5380, 5400, 6159)
 * carry it here as a 64-bit field; the fields behind it move accordingly.
 */
#ifndef NVR_PLATFORM_DRV_DRV_STOR_H
#define NVR_PLATFORM_DRV_DRV_STOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* ---- Command codes ---- */

enum DRV_STOR_DISK_CMD_E : uint32_t {
    DRV_DISK_QUERY = 5380,            /* DRV_DISK_QUERY_S */
    DRV_DISK_SET_PROP = 5381,         /* DRV_DISK_PROP_S */
    DRV_DISK_FORMAT = 5382,           /* DRV_DISK_SLOT_S */
    DRV_OSTRA_REC_QUERY = 5384,       /* DRV_REC_QUERY_S */
    DRV_OSTRA_REC_QUERY_DAY = 5385,   /* DRV_REC_DAY_S */
    DRV_DISK_CFG_DONE = 5393,         /* no block */
    DRV_DISK_SET_RAID_MODE = 5398,    /* DRV_U32_S */
    DRV_DISK_PHY_INFO = 5399,         /* DRV_DISK_PHY_S */
    DRV_DISK_INUSE_GROUPS = 5400,     /* DRV_DISK_GROUPS_S */
    DRV_DISK_GROUP_ON = 5401,         /* DRV_U32_S {1} */
    DRV_DISK_GROUP_OFF = 5402,        /* DRV_U32_S {1} */
    DRV_DISK_SET_WORK_MODE = 5404,    /* DRV_U32_S */
    DRV_DISK_REC_EVENT = 5407,        /* DRV_REC_EVENT_QUERY_S */
    DRV_DISK_STREAM_EVENTS = 5414,    /* DRV_STREAM_EVENTS_S */
    DRV_DISK_STREAM_LAST = 5415,      /* DRV_STREAM_LAST_S */
    DRV_DISK_STREAM_FIRST = 5416,     /* DRV_STREAM_FIRST_S */
    DRV_DISK_OPEN_CHECK = 5428,       /* DRV_REC_SIZE_S */
    DRV_DISK_CHAN_USED = 5429,        /* DRV_CHAN_USED_S */
    DRV_DISK_SET_FULL_STRATEGY = 5430, /* DRV_U32_S */
    DRV_DISK_SET_USE_TYPE = 5447,     /* DRV_DISK_USE_S */
};

enum DRV_STOR_SR_CMD_E : uint32_t {
    DRV_SR_SETUP_STREAM = 6144,   /* SR_STREAM_INFO_S */
    DRV_SR_START_STREAM = 6145,   /* SR_STREAM_INFO_S */
    DRV_SR_UPDATE_STREAM = 6146,  /* SR_STREAM_INFO_S */
    DRV_SR_STOP_STREAM = 6147,    /* SR_STREAM_INFO_S */
    DRV_SR_RELEASE_STREAM = 6148, /* SR_STREAM_INFO_S */
    DRV_SR_FLUSH_RES = 6150,      /* SR_FLUSH_S */
    DRV_SR_ADD_EVENT = 6152,      /* SR_EVENT_INFO_S */
    DRV_SR_QUERY_STATUS = 6153,   /* SR_STATUS_QUERY_S */
    DRV_SR_SAVE_POS_DATA = 6159,  /* SR_POS_DATA_S */
};

/* Result of a stream command given in the wrong order (nothing changed). */
#define DRV_SR_E_ORDER 115u
/* Start refused while the stream's disk group has no writable disk, or
 * strategy 1 stopped writing on a full disk. */
#define DRV_SR_E_NO_DISK 50200u

/* Stream (channel) types of u8ChanType and of a res id's top byte. */
#define DRV_SR_TYPE_LOCAL_MAIN 0
#define DRV_SR_TYPE_LOCAL_SUB 1
#define DRV_SR_TYPE_CAM_MAIN 5
#define DRV_SR_TYPE_CAM_SUB 6
#define DRV_SR_TYPE_THIRD 7
#define DRV_SR_TYPE_ANR 30

/* Disk statuses of a row. */
#define DRV_DISK_ST_NONE 0      /* no disk in the slot (or unplugged) */
#define DRV_DISK_ST_NORMAL 2    /* usable */
#define DRV_DISK_ST_FORMAT 3    /* being formatted, progress in u32Progress */

/* Disk units. */
#define DRV_DEU_NET 254
#define DRV_DEU_ARRAY 255

/* Media events of the store (event major 3), data one u32:
 * (stream type << 24) | channel index. */
#define DRV_SR_EV_MAJOR 3u
#define DRV_SR_EV_REC_BEGIN 0x4000u
#define DRV_SR_EV_REC_END 0x8000u

/* A plain 32-bit value (5398, 5401, 5402, 5404, 5430). */
struct __attribute__((packed)) DRV_U32_S {
    uint32_t u32Value; /* 0 */
};
static_assert(sizeof(DRV_U32_S) == 4);

/* ---- Disks ---- */

/* One disk row, 88 bytes. */
struct __attribute__((packed)) DRV_DISK_ROW_S {
    uint32_t u32Slot;     /*  0 slot within its DEU, from 0 */
    uint32_t u32DeuId;    /*  4 */
    uint32_t u32Status;   /*  8 DRV_DISK_ST_* */
    uint32_t u32Proper;   /* 12 0 read-write, 1 read-only, 2 redundancy */
    uint32_t u32Use;      /* 16 1 backup */
    uint32_t u32Progress; /* 20 format progress, percent */
    uint64_t u64Capacity; /* 24 bytes */
    uint64_t u64Free;     /* 32 bytes */
    char szText[28];      /* 40 */
    char szResCode[16];   /* 68 disk group code "%03u" */
    uint32_t bChgDiskGrp; /* 84 */
};
static_assert(sizeof(DRV_DISK_ROW_S) == 88);
static_assert(offsetof(DRV_DISK_ROW_S, szResCode) == 68);

/* 5380, 16 bytes: local slots first (slot index order), then the network
 * part (DEU 254 and external units). */
struct __attribute__((packed)) DRV_DISK_QUERY_S {
    uint32_t u32Count;  /*  0 in rows provided, out rows filled (at most 56) */
    uint32_t u32Pad;    /*  4 */
    uint64_t u64Rows;   /*  8 in: address of u32Count DRV_DISK_ROW_S */
};
static_assert(sizeof(DRV_DISK_QUERY_S) == 16);
#define DRV_DISK_ROWS_MAX 56

/* 5381, 28 bytes. */
struct __attribute__((packed)) DRV_DISK_PROP_S {
    uint32_t u32Slot;   /*  0 */
    uint32_t u32DeuId;  /*  4 */
    uint32_t u32Attr;   /*  8 property 0, 1, 2 */
    char szGroup[16];   /* 12 "%03u"; "000" keeps the disk's group */
};
static_assert(sizeof(DRV_DISK_PROP_S) == 28);

/* 5382, 8 bytes. */
struct __attribute__((packed)) DRV_DISK_SLOT_S {
    uint32_t u32Slot;  /* 0 */
    uint32_t u32DeuId; /* 4 */
};
static_assert(sizeof(DRV_DISK_SLOT_S) == 8);

/* 5447, 12 bytes. */
struct __attribute__((packed)) DRV_DISK_USE_S {
    uint32_t u32Slot;  /* 0 */
    uint32_t u32DeuId; /* 4 */
    uint32_t u32Use;   /* 8 */
};
static_assert(sizeof(DRV_DISK_USE_S) == 12);

/* 5399, 580 bytes: value = capacity in MB. */
struct __attribute__((packed)) DRV_DISK_PHY_ENTRY_S {
    uint32_t u32Slot;  /* 0 */
    uint32_t u32DeuId; /* 4 */
    uint32_t u32Value; /* 8 */
};
struct __attribute__((packed)) DRV_DISK_PHY_S {
    uint32_t u32Count;                /*  0 out */
    DRV_DISK_PHY_ENTRY_S astDisk[48]; /*  4 */
};
static_assert(sizeof(DRV_DISK_PHY_S) == 580);

/* 5400, 16 bytes: the groups that hold a writable disk. */
struct __attribute__((packed)) DRV_DISK_GROUPS_S {
    uint32_t u32Count;  /* 0 in codes provided, out groups (all, even past the room) */
    uint32_t u32Pad;    /* 4 */
    uint64_t u64Codes;  /* 8 in: address of u32Count codes of 16 bytes */
};
static_assert(sizeof(DRV_DISK_GROUPS_S) == 16);

/* 5429, 48 bytes. */
struct __attribute__((packed)) DRV_CHAN_USED_S {
    uint32_t u32ChanId;    /*  0 {kind 5 or 19, slot, port, channel} most significant first */
    char szGroup[16];      /*  4 */
    uint32_t u32Zero;      /* 20 */
    uint64_t u64Used;      /* 24 out: bytes (scaled) */
    uint8_t au8Pad[8];     /* 32 */
    uint32_t u32OverQuota; /* 40 out: 1 when the channel's quota is used up */
    uint32_t u32Pad;       /* 44 */
};
static_assert(sizeof(DRV_CHAN_USED_S) == 48);
static_assert(offsetof(DRV_CHAN_USED_S, u32OverQuota) == 40);

/* 5428, 24 bytes. */
struct __attribute__((packed)) DRV_REC_SIZE_S {
    uint32_t u32ResId;  /*  0 */
    uint32_t u32Begin;  /*  4 */
    uint32_t u32End;    /*  8 */
    uint32_t u32Pad;    /* 12 */
    uint64_t u64Size;   /* 16 out: bytes of the segments that touch the range */
};
static_assert(sizeof(DRV_REC_SIZE_S) == 24);

/* ---- Queries ---- */

/* Res id: (type << 24) | (slot << 16) | (port << 8) | channel index. */
#define DRV_REC_IDS_MAX 128
#define DRV_REC_RESULTS_MAX 2000

struct __attribute__((packed)) DRV_REC_RESULT_S {
    uint32_t u32Begin; /* 0 */
    uint32_t u32End;   /* 4 */
    uint64_t u64Bits;  /* 8 reason bits */
};
static_assert(sizeof(DRV_REC_RESULT_S) == 16);

/* 5384, 32568 bytes. A query of type 5 also finds type 30 (replenished)
 * recordings of the channel. Adjacent segments with the same bits are
 * one result. */
struct __attribute__((packed)) DRV_REC_QUERY_S {
    char szGroup[16];                                /*     0 */
    uint32_t u32IdCount;                             /*    16 at most 128 */
    uint32_t au32ResId[DRV_REC_IDS_MAX];             /*    20 */
    uint32_t u32Begin;                               /*   532 */
    uint32_t u32End;                                 /*   536 */
    uint32_t u32BlockTime;                           /*   540 nothing before it */
    uint64_t u64Mask;                                /*   544 0: every reason */
    uint32_t u32Relation;                            /*   552 0 all mask bits, 1 any */
    uint32_t u32Ie3;                                 /*   556 */
    uint32_t u32Count;                               /*   560 out */
    uint32_t u32Pad;                                 /*   564 */
    DRV_REC_RESULT_S astResult[DRV_REC_RESULTS_MAX]; /*   568 */
};
static_assert(sizeof(DRV_REC_QUERY_S) == 32568);
static_assert(offsetof(DRV_REC_QUERY_S, u32Begin) == 532);
static_assert(offsetof(DRV_REC_QUERY_S, astResult) == 568);

/* 5385, 992 bytes: au8Result[i] is 1 when any of the channels has a
 * recording overlapping range i, else 0. */
struct __attribute__((packed)) DRV_REC_DAY_S {
    char szGroup[16];                    /*   0 */
    uint32_t u32IdCount;                 /*  16 */
    uint32_t au32ResId[DRV_REC_IDS_MAX]; /*  20 */
    uint32_t au32Range[48][2];           /* 532 {begin, end} */
    uint32_t u32RangeCount;              /* 916 at most 48 */
    uint32_t u32BlockTime;               /* 920 */
    uint32_t u32Pad0;                    /* 924 */
    uint64_t u64Zero;                    /* 928 */
    uint8_t au8Pad1[8];                  /* 936 */
    uint8_t au8Result[48];               /* 944 out */
};
static_assert(sizeof(DRV_REC_DAY_S) == 992);
static_assert(offsetof(DRV_REC_DAY_S, u32RangeCount) == 916);
static_assert(offsetof(DRV_REC_DAY_S, au8Result) == 944);

/* One event record: {res id, event type, begin, end}. */
struct __attribute__((packed)) DRV_REC_EVENT_S {
    uint32_t u32ResId;  /*  0 */
    uint32_t u32EvType; /*  4 */
    uint32_t u32Begin;  /*  8 */
    uint32_t u32End;    /* 12 */
};
static_assert(sizeof(DRV_REC_EVENT_S) == 16);

/* 5407, 2148 bytes: events by index [first, last] (at most 100) in time
 * order; event type 0xFFFFFFFF matches every type. */
struct __attribute__((packed)) DRV_REC_EVENT_QUERY_S {
    uint32_t u32IdCount;                 /*    0 */
    uint32_t au32ResId[DRV_REC_IDS_MAX]; /*    4 */
    uint32_t u32EvType;                  /*  516 */
    uint32_t u32Begin;                   /*  520 */
    uint32_t u32End;                     /*  524 */
    uint32_t u32BlockTime;               /*  528 */
    uint32_t u32First;                   /*  532 */
    uint32_t u32Last;                    /*  536 */
    uint32_t u32Total;                   /*  540 out */
    uint32_t u32Count;                   /*  544 out */
    DRV_REC_EVENT_S astEvent[100];       /*  548 */
};
static_assert(sizeof(DRV_REC_EVENT_QUERY_S) == 2148);

/* 5414, 1628 bytes: one page of a stream's events. */
struct __attribute__((packed)) DRV_STREAM_EVENTS_S {
    uint32_t u32ResId;             /*  0 */
    uint32_t u32Begin;             /*  4 */
    uint32_t u32End;               /*  8 */
    uint32_t u32First;             /* 12 */
    uint32_t u32Last;              /* 16 first + 99 */
    uint32_t u32Total;             /* 20 out */
    uint32_t u32Count;             /* 24 out */
    DRV_REC_EVENT_S astEvent[100]; /* 28 */
};
static_assert(sizeof(DRV_STREAM_EVENTS_S) == 1628);

/* 5416, 8 bytes / 5415, 12 bytes: first / last recorded second of a
 * stream, 0 when none. */
struct __attribute__((packed)) DRV_STREAM_FIRST_S {
    uint32_t u32ResId; /* 0 */
    uint32_t u32Time;  /* 4 out */
};
static_assert(sizeof(DRV_STREAM_FIRST_S) == 8);
struct __attribute__((packed)) DRV_STREAM_LAST_S {
    uint32_t u32ResId; /* 0 */
    uint32_t u32One;   /* 4 1 */
    uint32_t u32Time;  /* 8 out */
};
static_assert(sizeof(DRV_STREAM_LAST_S) == 12);

/* ---- Recording streams ---- */

/* 6144-6148, 136 bytes. Key: (u8ChanType, slot, port, channel) and the
 * copy (u32DiskCmd 2 redundancy, else normal). */
struct __attribute__((packed)) SR_STREAM_INFO_S {
    char szCamCode[64];      /*   0 */
    char szResCode[16];      /*  64 disk group "%03u"; "000" redundancy */
    uint8_t u8ChanType;      /*  80 DRV_SR_TYPE_* */
    uint8_t u8SlotId;        /*  81 */
    uint8_t u8PortId;        /*  82 */
    uint8_t u8ChanId;        /*  83 channel number - 1 */
    uint8_t u8InstId;        /*  84 */
    uint8_t u8PreAlarmTm;    /*  85 seconds kept before a start with whence 0 */
    uint8_t au8Reserved0[2]; /*  86 */
    uint64_t u64RecType;     /*  88 reason bits */
    uint32_t u32Cap;         /*  96 channel quota, GB (0 none) */
    uint32_t u32StreamType;  /* 100 */
    uint32_t u32Whence;      /* 104 0 start with the pre-record ring */
    uint32_t u32DiskCmd;     /* 108 0 normal, 1 disk-group change, 2 redundancy */
    char szNewGroup[16];     /* 112 new group of a disk-group change */
    uint32_t u32StartTime;   /* 128 */
    uint8_t u8HostId;        /* 132 */
    uint8_t au8Reserved1[3]; /* 133 */
};
static_assert(sizeof(SR_STREAM_INFO_S) == 136);
static_assert(offsetof(SR_STREAM_INFO_S, u64RecType) == 88);
static_assert(offsetof(SR_STREAM_INFO_S, u32StartTime) == 128);

/* 6150, 32 bytes: writes out what the stream holds and makes it visible
 * to queries. The simulated store does it before it answers: BP_OK means
 * done, BP_E_NOTFOUND that no stream of the channel is open. */
struct __attribute__((packed)) SR_FLUSH_S {
    uint8_t au8Chan[4];  /*  0 {type, slot, 0, channel index} */
    char szGroup[16];    /*  4 */
    uint32_t u32Redun;   /* 20 */
    uint32_t u32Zero;    /* 24 */
    uint8_t u8HostId;    /* 28 */
    uint8_t au8Pad[3];   /* 29 */
};
static_assert(sizeof(SR_FLUSH_S) == 32);

/* 6152, 44 bytes. */
struct __attribute__((packed)) SR_EVENT_INFO_S {
    uint8_t u8ChanType;    /*  0 */
    uint8_t u8SlotId;      /*  1 */
    uint8_t u8PortId;      /*  2 */
    uint8_t u8ChanId;      /*  3 */
    char szGroup[16];      /*  4 */
    uint32_t u32Redun;     /* 20 */
    uint32_t u32EvType;    /* 24 */
    uint32_t u32StartTime; /* 28 */
    uint32_t u32EndTime;   /* 32 */
    uint32_t u32Source;    /* 36 */
    uint8_t u8HostId;      /* 40 */
    uint8_t au8Pad[3];     /* 41 */
};
static_assert(sizeof(SR_EVENT_INFO_S) == 44);

/* 6153, 48 bytes. u8State: 0 media flows, 2 no source, 1 not started. */
struct __attribute__((packed)) SR_STATUS_QUERY_S {
    uint8_t au8Chan[4];   /*  0 descriptor {type, slot, port, index} */
    char szGroup[16];     /*  4 */
    uint32_t u32Zero;     /* 20 */
    uint32_t u32FigA;     /* 24 out: bit rate, kbit/s */
    uint16_t u16FigB;     /* 28 out: width */
    uint16_t u16Pad0;     /* 30 */
    uint16_t u16FigC;     /* 32 out: height */
    uint16_t u16Pad1;     /* 34 */
    uint32_t u32FigD;     /* 36 out: frames written */
    uint8_t u8Pad2;       /* 40 */
    uint8_t u8FigE;       /* 41 out: frame rate */
    uint8_t u8State;      /* 42 out */
    uint8_t u8Pad3;       /* 43 */
    uint8_t u8HostId;     /* 44 */
    uint8_t au8Pad4[3];   /* 45 */
};
static_assert(sizeof(SR_STATUS_QUERY_S) == 48);
static_assert(offsetof(SR_STATUS_QUERY_S, u8State) == 42);

/* 6159, 24 bytes (the text address as 64 bits). */
struct __attribute__((packed)) SR_POS_DATA_S {
    uint8_t u8Five;        /*  0 5 */
    uint8_t au8Zero[2];    /*  1 */
    uint8_t u8ChanId;      /*  3 channel index */
    uint32_t u32Begin;     /*  4 */
    uint32_t u32End;       /*  8 */
    uint32_t u32Len;       /* 12 text bytes, at most 8000 */
    uint64_t u64Text;      /* 16 address of the text */
};
static_assert(sizeof(SR_POS_DATA_S) == 24);

/* ---- Disk health, picture storage, disk alarms (drv_stor_disk.cpp) ---- */

enum DRV_STOR_HEALTH_CMD_E : uint32_t {
    DRV_DISK_SMART_TEST = 5390,   /* DRV_SMART_TEST_S */
    DRV_DISK_SMART_SWITCH = 5391, /* DRV_U32_S */
    DRV_DISK_SMART_RESULT = 5392, /* DRV_SMART_RESULT_S */
    DRV_DISK_SCAN_DISK = 5431,    /* DRV_SCAN_DISK_S */
    DRV_DISK_SCAN_START = 5432,   /* DRV_SCAN_START_S */
    DRV_DISK_SCAN_CTRL = 5433,    /* DRV_U32_S, codes 1 to 3 */
    DRV_DISK_SCAN_RESULT = 5434,  /* DRV_SCAN_RESULT_S */
};
/* DRV_SnapCtl: a channel's picture storage. */
#define DRV_SNAP_SET_STOR 6154u   /* DRV_PIC_STOR_S */

/* 5390, 12 bytes: slot first. */
struct __attribute__((packed)) DRV_SMART_TEST_S {
    uint32_t u32Slot;  /* 0 */
    uint32_t u32DeuId; /* 4 */
    uint32_t u32Type;  /* 8 0 to 2 */
};
static_assert(sizeof(DRV_SMART_TEST_S) == 12);

/* One S.M.A.R.T. attribute row, 80 bytes. */
struct __attribute__((packed)) DRV_SMART_ROW_S {
    uint8_t u8Id;        /*  0 */
    uint8_t u8B1;        /*  1 */
    uint16_t u16Word;    /*  2 */
    uint8_t u8B4;        /*  4 */
    uint8_t u8B5;        /*  5 */
    uint8_t u8B6;        /*  6 */
    uint8_t u8Pad;       /*  7 */
    uint64_t u64Raw;     /*  8 */
    char szName[64];     /* 16 */
};
static_assert(sizeof(DRV_SMART_ROW_S) == 80);

/* 5392, 2480 bytes: slot and DEU in, rows and figures out. */
struct __attribute__((packed)) DRV_SMART_RESULT_S {
    uint32_t u32Slot;             /*    0 in */
    uint32_t u32DeuId;            /*    4 in */
    uint32_t u32Count;            /*    8 out, at most 30 */
    uint32_t u32Pad;              /*   12 */
    DRV_SMART_ROW_S astRow[30];   /*   16 */
    char szText1[8];              /* 2416 */
    char szText2[24];             /* 2424 */
    uint32_t au32Value[7];        /* 2448 2448..2472 */
    uint32_t u32Pad2;             /* 2476 */
};
static_assert(sizeof(DRV_SMART_RESULT_S) == 2480);
static_assert(offsetof(DRV_SMART_RESULT_S, szText1) == 2416);
static_assert(offsetof(DRV_SMART_RESULT_S, au32Value) == 2448);

/* 5431, 8 bytes: DEU first; 255 in either: no scan runs. */
struct __attribute__((packed)) DRV_SCAN_DISK_S {
    uint32_t u32DeuId; /* 0 out */
    uint32_t u32Slot;  /* 4 out */
};
static_assert(sizeof(DRV_SCAN_DISK_S) == 8);

/* 5432, 12 bytes. */
struct __attribute__((packed)) DRV_SCAN_START_S {
    uint32_t u32DeuId; /* 0 */
    uint32_t u32Slot;  /* 4 */
    uint32_t u32Kind;  /* 8 0 or 1 */
};
static_assert(sizeof(DRV_SCAN_START_S) == 12);

/* 5434, 840 bytes. */
struct __attribute__((packed)) DRV_SCAN_RESULT_S {
    uint32_t u32DeuId;   /*   0 in */
    uint32_t u32Slot;    /*   4 in */
    uint32_t u32State;   /*   8 out */
    uint32_t u32Pad;     /*  12 */
    uint64_t u64Count1;  /*  16 out */
    uint64_t u64Count2;  /*  24 out */
    uint8_t au8Map[800]; /*  32 out */
    uint32_t u32Fig1;    /* 832 out */
    uint32_t u32Fig2;    /* 836 out */
};
static_assert(sizeof(DRV_SCAN_RESULT_S) == 840);

/* 6154, 112 bytes. */
struct __attribute__((packed)) DRV_PIC_STOR_S {
    char szCamCode[64];   /*   0 */
    char szResCode[16];   /*  64 source group */
    uint8_t u8ChanType;   /*  80 19 */
    uint8_t u8SlotId;     /*  81 */
    uint8_t u8PortId;     /*  82 */
    uint8_t u8ChanId;     /*  83 from 1 */
    uint32_t u32Cap;      /*  84 GB */
    uint32_t bIsDelIPC;   /*  88 */
    uint32_t u32DiskCmd;  /*  92 1 */
    char szNewGroup[16];  /*  96 target group */
};
static_assert(sizeof(DRV_PIC_STOR_S) == 112);

/* Driver alarm report (event DRV_ALARM_EV_MAJOR, minor 1), 20 bytes:
 * disk offline 206 / back 1206 and disk error 403 (a failing write; no
 * end) with the storage resource code of the disk; store near full 410
 * (ended by 1410) and full 411 (no end) with the recording store of the
 * disk group: u8DevType 17, u8ResType 10, u8ChlID the group. */
#define DRV_ALARM_EV_MAJOR 9u
#define DRV_ALARM_EV_REPORT 1u
struct __attribute__((packed)) DRV_ALARM_REPORT_S {
    uint32_t u32Serial;   /*  0 */
    uint8_t au8ResCode[8]; /* 4 VMP_RES_CODE_S */
    uint16_t u16AlarmType; /* 12 */
    uint16_t u16Reserved;  /* 14 */
    uint32_t u32Detail;    /* 16 */
};
static_assert(sizeof(DRV_ALARM_REPORT_S) == 20);

/* Test controls of the health tables and the picture storage. */
void DRV_DiskSmartScript(uint32_t u32DeuId, uint32_t u32Slot, const DRV_SMART_RESULT_S &stResult);
void DRV_DiskScanScript(uint32_t u32DeuId, uint32_t u32Slot, const DRV_SCAN_RESULT_S &stResult);
struct DRV_DISK_HEALTH_STATE_S {
    uint32_t u32SmartSwitch;
    uint32_t u32Tests;          /* S.M.A.R.T. tests started */
    DRV_SMART_TEST_S stLastTest;
    uint32_t u32ScanDeu, u32ScanSlot, u32ScanKind; /* 255: none */
    uint32_t u32LastCtrl;
};
DRV_DISK_HEALTH_STATE_S DRV_DiskHealthGet();
/* Picture storage of a channel (u8ChanId from 1) as last set, false when
 * never set. */
bool DRV_PicStorGet(uint8_t u8ChanId, DRV_PIC_STOR_S *pstOut);
void DRV_DiskHealthReset();
/* Health and picture commands; *pbKnown false when not theirs. */
uint32_t DRV_StorHealthCtl(bool bSnap, uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len, bool *pbKnown);

/* ---- Board side ---- */

/* The live path tells the store which mixer carries a channel's stream
 * (channel number from 1, media stream index from 1); mixer 0 forgets. */
void DRV_SRSourceSet(uint8_t u8ChlId, uint8_t u8StreamIndex, uint64_t u64MixerId);

/* The module whose handle raises the store's events (0: none). */
void DRV_SRSetEventSender(uint32_t hMod);

/* Drains every running stream's tap and writes what it took; the store's
 * own thread does this every 200 ms of platform time, tests call it to
 * step deterministically. */
void DRV_SRPump();
/* Tests: a store that falls behind (a slow disk, a busy machine): while
 * held, neither the store's thread nor DRV_SRPump takes from the taps. */
void DRV_SRHold(bool bHold);

/* Tests and maintenance: unplugs or plugs a disk (an unplugged disk's
 * recordings leave the queries). */
uint32_t DRV_DiskPlug(uint32_t u32DeuId, uint32_t u32Slot, bool bPlugged);
/* Rooted directory of a disk. */
std::string DRV_DiskDir(uint32_t u32DeuId, uint32_t u32Slot);

/* One segment as the index holds it (tests). */
struct DRV_SEGMENT_INFO_S {
    std::string strPath;  /* rooted file path */
    uint32_t u32ResId;
    uint32_t u32Copy;     /* 0 normal, 2 redundancy */
    uint32_t u32Begin, u32End;
    uint64_t u64Bits;
    uint64_t u64Size;
    bool bLocked;
};
std::vector<DRV_SEGMENT_INFO_S> DRV_SRSegments();
/* The rows a playback, backup or picture can use, as DRV_SRSegments gives
 * them but read from the index by what they must match (never the whole
 * index under the store's lock): with a name, the segments of that file
 * name; else the normal copy's rows of the res id (with a camera's main
 * stream its replenished rows) that end at or after u32From and begin at
 * or before u32To. */
std::vector<DRV_SEGMENT_INFO_S> DRV_SRSegmentsFor(uint32_t u32ResId, uint32_t u32From, uint32_t u32To,
                                                  const std::string &strName);
/* Locks or unlocks the segments of a res id that touch a second. */
uint32_t DRV_SRLock(uint32_t u32ResId, uint32_t u32Time, bool bLock);

/* Forgets every stream and closes every index (files stay): a process
 * restart for in-process tests. */
void DRV_SRReset();

/* Tests: what kill -9 leaves behind, then DRV_SRReset: open segments keep
 * only what reached their files, their rows their last update; the next
 * access mounts (and repairs) the disks. */
void DRV_SRCrash();

/* Tests: the file system of the disks refuses every write of an index
 * file, as a full one does (recording files are not touched), until
 * called with false. */
void DRV_SRIndexFull(bool bFull);
/* Tests: pfn(pArg) runs before every write of a disk index's log, in the
 * writer's thread while it holds the store's lock (it may search, call
 * nothing else of the store); nullptr removes it. */
void DRV_SRIndexLogWriteHook(void (*pfn)(void *), void *pArg);

/* An orderly stop: closes every open segment (media flushed to its file,
 * index rows final) and keeps every stream from writing again until
 * DRV_SRReset. Called before the process exits or hands over to a restart,
 * upgrade or shutdown script; safe from any thread, and more than once. */
void DRV_SRShutdown();

/* Dispatch from DRV_DiskCtl / DRV_SRCtl: *pbKnown false when the code is
 * not the store's. */
uint32_t DRV_StorCtl(bool bSr, uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len, bool *pbKnown);

#endif
