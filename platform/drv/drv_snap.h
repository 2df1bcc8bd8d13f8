/*
 * Picture store of the media driver (DRV_SnapCtl): the blocks shared by
 * the process and the simulated board (offsets in the comments), the JPEG
 * maker and the board's test controls.
 *
 * Grab tasks (8194 start, 8196 update, 8195 stop) take, each interval of
 * platform time, the newest key frame the channel's main-stream mixer
 * took (DRV_SRSourceSet names it), decode it, scale it to the task's size
 * and store a JPEG. A grab with a picture count (word 28, not 0 and not
 * 0xFFFFFFFF) runs beside the channel's grab and ends after that many
 * pictures, or after 2 x count + 2 intervals. Each picture of a grab whose kind some module's picture
 * callback takes (BP_GrabDeliver) is also handed to it, stored or not;
 * such a picture counts as taken. The interval never goes below the board's minimum
 * gap (snap_min_gap_ms). Driver quality 4, 12 and 20 (the module's
 * codes 0, 1 and 2) become JPEG quantiser 2, 6 and 10: lower is finer.
 *
 * Pictures live on a usable disk of the channel's group (6154 names the
 * group and the picture quota in GB; "001" and no quota until then) as
 * "<disk>/pic/<chl>-<utc>-<n>.jpg", with one row each in the disk's index
 * (table pics: channel, time, type bits, size, width, height, name). A
 * channel over its quota, or a full disk, loses its oldest pictures
 * first. With redundancy on (6154 with disk command 2, until 6155) each
 * picture is also copied to a redundancy disk (property 2); copies are
 * not searched. 5429 kind 19 counts a channel's pictures (scaled).
 *
 * Blocks that carry an address on the 32-bit board (8199) carry it here
 * as a 64-bit field; the fields behind it move accordingly.
 */
#ifndef NVR_PLATFORM_DRV_DRV_SNAP_H
#define NVR_PLATFORM_DRV_DRV_SNAP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/drv/drv_stor.h"

enum DRV_SNAP_CMD_E : uint32_t {
    DRV_SR_SETUP_SNAP_TRUNK = 6151, /* DRV_SNAP_STOR_S */
    DRV_SR_SETUP_SNAP = 6154,       /* DRV_SNAP_STOR_S */
    DRV_SR_STOP_SNAP = 6155,        /* DRV_SNAP_STOR_S */
    DRV_SNAP_VOD_CACHE_START = 8192, /* DRV_SNAP_CACHE_S */
    DRV_SNAP_VOD_CACHE_END = 8193,  /* DRV_SNAP_CACHE_S */
    DRV_SNAP_START_GRAB = 8194,     /* DRV_SNAP_GRAB_PARA_S */
    DRV_SNAP_STOP_GRAB = 8195,      /* the 32-bit grab channel id itself */
    DRV_SNAP_UPDATE_GRAB = 8196,    /* DRV_SNAP_GRAB_PARA_S */
    DRV_SNAP_QUERY_LIST = 8197,     /* DRV_SNAP_LIST_S */
    DRV_SNAP_QUERY_PIC = 8198,      /* DRV_SNAP_QUERY_S */
    DRV_SNAP_READ_PIC = 8199,       /* DRV_SNAP_READ_S */
};

/* Picture type bits. */
#define DRV_SNAP_TYPE_MOTION 0x2u
#define DRV_SNAP_TYPE_ALARM_IN 0x4u
#define DRV_SNAP_TYPE_VIDEO_LOSS 0x8u
#define DRV_SNAP_TYPE_LINK_MAIL 0x10u /* alarm e-mail pictures (delivered) */
#define DRV_SNAP_TYPE_MANUAL 0x20u
#define DRV_SNAP_TYPE_TIMED 0x200u
#define DRV_SNAP_TYPE_RECORDING 0x400u /* 8194: from a recording at a time (drv_vod.h, 6421) */
#define DRV_SNAP_TYPE_AUDIO 0x800u

#define DRV_SNAP_GRAB_CHL_BASE 0x05000000u /* + channel number - 1 */
#define DRV_SNAP_PIC_CHL_BASE 0x13000000u  /* + channel number */
#define DRV_SNAP_QUERY_MAX 100u
#define DRV_SNAP_QUERY_CHLS 128u

/* 6151 / 6154 / 6155, 112 bytes. */
/* One layout with the disk side's picture-storage block: channel name,
 * source group ("001" when not moving), type 19, slot, port, channel from 1,
 * quota GB (0: none), 1 when the channel goes, disk command (1 normal,
 * 2 redundancy), target group. */
using DRV_SNAP_STOR_S = DRV_PIC_STOR_S;

/* 8194 / 8196, 56 bytes. */
struct __attribute__((packed)) DRV_SNAP_GRAB_PARA_S {
    uint32_t u32ChlId;     /*  0 0x05000000 + channel number - 1 */
    uint64_t u64Type;      /*  4 picture type bits */
    uint32_t u32Width;     /* 12 */
    uint32_t u32Height;    /* 16 */
    uint8_t u8Quality;     /* 20 4, 12 or 20 */
    uint8_t au8Pad[3];     /* 21 */
    uint32_t u32IntervalMs; /* 24 */
    uint32_t u32Word28;    /* 28 picture count; 0xFFFFFFFF (or 0) until stopped */
    uint32_t u32ChlNo;     /* 32 channel number */
    uint8_t au8Res[8];     /* 36 */
    uint32_t u32Word44;    /* 44 1 */
    uint32_t u32Word48;    /* 48 */
    uint32_t u32TaskId;    /* 52 in: task of an update; out: task of a start */
};
static_assert(sizeof(DRV_SNAP_GRAB_PARA_S) == 56);
static_assert(offsetof(DRV_SNAP_GRAB_PARA_S, u32IntervalMs) == 24);

/* Search condition, 552 bytes. Mask 0 matches every type. */
struct __attribute__((packed)) DRV_SNAP_QUERY_COND_S {
    char szHost[16];                          /*   0 "001" */
    uint32_t u32ChlNum;                       /*  16 */
    uint32_t au32ChlId[DRV_SNAP_QUERY_CHLS];  /*  20 0x13000000 + channel number */
    uint64_t u64TypeMask;                     /* 532 */
    uint32_t u32MatchAny;                     /* 540 1 any bit, 0 all bits */
    uint32_t u32Begin;                        /* 544 UTC, inclusive */
    uint32_t u32End;                          /* 548 UTC, inclusive */
};
static_assert(sizeof(DRV_SNAP_QUERY_COND_S) == 552);

/* One picture, 116 bytes. */
struct __attribute__((packed)) DRV_SNAP_PIC_INFO_S {
    char szName[64];      /*   0 */
    uint32_t u32ChlId;    /*  64 0x13000000 + channel number */
    uint8_t u8Flag;       /*  68 1: the picture is a redundancy copy */
    uint8_t au8Pad[3];    /*  69 */
    uint32_t u32PicSize;  /*  72 bytes */
    uint32_t u32PicTime;  /*  76 UTC */
    uint32_t u32PicType;  /*  80 type bits */
    uint32_t u32Pad;      /*  84 */
    uint16_t u16Width;    /*  88 */
    uint16_t u16Height;   /*  90 */
    uint8_t au8Res[24];   /*  92 */
};
static_assert(sizeof(DRV_SNAP_PIC_INFO_S) == 116);

/* Result header of a listing, 12 bytes. */
struct __attribute__((packed)) DRV_SNAP_RESULT_S {
    uint32_t u32First; /* 0 index of the first record returned */
    uint32_t u32Count; /* 4 records returned */
    uint32_t u32Total; /* 8 matching pictures */
};
static_assert(sizeof(DRV_SNAP_RESULT_S) == 12);

/* 8198, 12172 bytes: oldest first. */
struct __attribute__((packed)) DRV_SNAP_QUERY_S {
    DRV_SNAP_QUERY_COND_S stCond;                      /*   0 */
    uint32_t u32Index;                                 /* 552 first wanted */
    uint32_t u32Num;                                   /* 556 wanted (at most 100 served) */
    DRV_SNAP_RESULT_S stResult;                        /* 560 out */
    DRV_SNAP_PIC_INFO_S astPic[DRV_SNAP_QUERY_MAX];    /* 572 out */
};
static_assert(sizeof(DRV_SNAP_QUERY_S) == 12172);

/* 8199, 80 bytes (PC layout: the buffer address is 8 bytes). */
struct __attribute__((packed)) DRV_SNAP_READ_S {
    char szName[64];  /*  0 stored picture name */
    uint32_t u32Size; /* 64 in: buffer room; out: picture bytes */
    uint32_t u32Pad;  /* 68 */
    uint64_t u64Buf;  /* 72 address of u32Size bytes the driver fills */
};
static_assert(sizeof(DRV_SNAP_READ_S) == 80);

/* 8192 / 8193, 8 bytes. The value names a playback task: the cache lists
 * the pictures of the task's channel and range (DRV_SnapVodRangeSet). */
struct __attribute__((packed)) DRV_SNAP_CACHE_S {
    uint32_t u32Value;  /* 0 playback task */
    uint32_t u32Handle; /* 4 out of 8192, in of 8193 */
};
static_assert(sizeof(DRV_SNAP_CACHE_S) == 8);

/* 8197, 11624 bytes. */
struct __attribute__((packed)) DRV_SNAP_LIST_S {
    uint32_t u32Index;                              /*  0 first wanted */
    uint32_t u32Num;                                /*  4 wanted */
    uint32_t u32Handle;                             /*  8 cache */
    DRV_SNAP_RESULT_S stResult;                     /* 12 out */
    DRV_SNAP_PIC_INFO_S astPic[DRV_SNAP_QUERY_MAX]; /* 24 out */
};
static_assert(sizeof(DRV_SNAP_LIST_S) == 11624);

/* Snapshot picture sizes the board offers (DEV_GetSnapResoSet), 92
 * bytes: from the board key snap_resolutions ["704x576,352x288"], at
 * most 11. */
struct __attribute__((packed)) DRV_PIC_RESO_SET_S {
    uint8_t u8Count;       /* 0 */
    uint8_t au8Pad[3];     /* 1 */
    uint32_t au32Reso[11][2]; /* 4 {width, height} */
};
static_assert(sizeof(DRV_PIC_RESO_SET_S) == 92);
/* 0; 101 for nullptr; 102 for a key that does not parse. */
uint32_t DEV_GetSnapResoSet(DRV_PIC_RESO_SET_S *pstSet);

/* Result codes besides 0: 102 bad block (zero size or interval, unknown
 * channel), 108 no such task, cache or picture, 112 a task already runs
 * on the channel (not for a counted grab), 50200 no usable disk. */

/* The JPEG maker: decodes one Annex B key frame (parameter sets included
 * or given in vecParams) of s32Codec (DRV_CODEC_*), scales it to
 * u32Width x u32Height and encodes a JPEG at driver quality u8Quality.
 * 0; 102 (size 0, no codec); 113 (decode or encode failed). */
uint32_t DRV_SnapMakeJpeg(int s32Codec, const std::vector<uint8_t> &vecFrame, uint32_t u32Width, uint32_t u32Height,
                          uint8_t u8Quality, std::vector<uint8_t> *pvecJpeg);

/* A JPEG of the newest key frame of a channel's live main stream, at the
 * stream's own size (the web server's snapshot address): waits up to
 * u32WaitMs of platform time for a key frame when none came since the
 * first ask. 0; 102; 108 (the channel streams nothing to the board); 114
 * (no key frame in time); 113 (decode or encode failed). */
uint32_t DRV_SnapLiveJpeg(uint32_t u32ChlNo, uint32_t u32WaitMs, std::vector<uint8_t> *pvecJpeg);

/* Driver entry of DRV_SnapCtl (drv.cpp routes here). */
uint32_t DRV_SnapCtlSim(uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len);

/* The range a playback task plays, for its picture cache (the playback
 * engine calls it when it opens or releases a task; channel 0 forgets). */
void DRV_SnapVodRangeSet(uint32_t u32Task, uint32_t u32ChlNo, uint32_t u32Begin, uint32_t u32End);

/* ---- Test controls ---- */

struct DRV_SNAP_TASK_INFO_S {
    uint32_t u32TaskId;
    uint32_t u32ChlNo;
    uint64_t u64Type;
    uint32_t u32Width, u32Height, u32IntervalMs;
    uint8_t u8Quality;
    uint64_t u64Pictures; /* stored so far */
    uint64_t u64Misses;   /* intervals without a key frame or a disk */
};
/* The running tasks; every picture they count has reached its callbacks. */
std::vector<DRV_SNAP_TASK_INFO_S> DRV_SnapTasks();
/* Runs the grabs that are due now (the store's thread does it every
 * 200 ms of platform time). */
void DRV_SnapPump();
/* Rooted path of a stored picture ("" when unknown). */
std::string DRV_SnapPicPath(const char *pszName);
/* Stores bytes as a picture of the channel taken at u32Time with the type
 * bits, on a disk of the channel's group: its stored name, "" when no
 * disk takes it. */
std::string DRV_SnapStoreForTest(uint32_t u32ChlNo, uint32_t u32Time, uint32_t u32Type,
                                 const std::vector<uint8_t> &vecJpeg);
/* Stops every task and forgets channels and caches (files stay). */
void DRV_SnapReset();

#endif
