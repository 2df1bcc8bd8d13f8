/*
 * Playback of recordings by the media driver: the blocks of DRV_VodCtl
 * shared by the process and the simulated board (offsets in the comments),
 * and the board's test controls.
 *
 * The simulated board plays what the recording store wrote (drv_stor.h):
 * a setup selects the segments of one res id, the task's frames are read
 * from the MPEG-TS files through their frame index and sent as RTP
 * (H.264 by RFC 6184, H.265 by RFC 7798, 90 kHz, timestamps taken from
 * the recording time, payload type 96). One thread per playing channel
 * paces the frames by their recorded time and the task's speed on the
 * platform clock.
 *
 * Transports (setup offset 304):
 *   0  RTP over UDP to the client address (port at 310, network order);
 *   2  '$'-framed RTP on the RTSP client socket (fd at 380), channel 0
 *      video (1 RTCP, 2-3 audio, unused: recordings hold video only);
 *   1  the client's media-port connection: the media module hands it to
 *      the driver (4877, drv_media.h); the client writes the task's 16
 *      token bytes (setup offset 356) first and the connection is paired
 *      with the task holding them; then the same '$' framing as 2. Until
 *      it is paired the task is paced and its packets are dropped.
 *
 * Driver play values (6401 offset 12):
 *   1              forward, every frame, real time
 *   -1             reverse at normal speed: key frames, newest first
 *   2, 4, 8, 16    forward, every frame, at that multiple
 *   2000 + N       fast forward x N (N 1..256): key frames only
 *   -(2000 + N)    fast reverse x N: key frames, newest first
 *   12, 14, 18     slow forward x1/2, x1/4, x1/8, every frame
 *   -12, -14, -18  slow reverse x1/2, x1/4, x1/8: key frames
 *   1001 ... 1040  download: every frame forward, unpaced
 *   3001           one frame forward, then hold
 *   -4001          one step back (the key frame before the last sent
 *                  frame), then hold
 *   3003           hold (the position stays)
 *   3002           resume the value in force before the hold
 * A task is created held (3003); 6402 holds it as well.
 *
 * Events (major 3, data the u32 task number) go to the module set with
 * DRV_VodSetEventSender: minor 1 the end of the range was reached, minor
 * 2 a segment could not be read or the client's socket failed. A group's
 * channels raise none of their own: the group raises with its number,
 * minor 1 once every channel reached its end (a leave of the last one
 * still playing included), minor 2 as soon as one fails; then nothing
 * until it is played, restored or joined again.
 *
 * Blocks that carry addresses (6417) carry them as 64-bit fields in the
 * natural 64-bit layout.
 */
#ifndef NVR_PLATFORM_DRV_DRV_VOD_H
#define NVR_PLATFORM_DRV_DRV_VOD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bp/bp_types.h"

enum DRV_VOD_CMD_E : uint32_t {
    DRV_VOD_SETUP = 6400,         /* DRV_VOD_SETUP_S */
    DRV_VOD_PLAY = 6401,          /* DRV_VOD_PLAY_S */
    DRV_VOD_PAUSE = 6402,         /* DRV_VOD_TASK_S */
    DRV_VOD_STOP = 6403,          /* DRV_VOD_TASK_S: stops and releases */
    DRV_VOD_GET_POS = 6404,       /* DRV_VOD_POS_S */
    DRV_VOD_JOIN = 6405,          /* DRV_VOD_JOIN_S */
    DRV_VOD_LEAVE = 6406,         /* DRV_VOD_TASK_S: a channel handle */
    DRV_VOD_BACKUP_START = 6407,  /* DRV_VOD_BACKUP_S */
    DRV_VOD_BACKUP_CANCEL = 6408, /* DRV_VOD_TASK_S: a backup handle */
    DRV_VOD_BACKUP_PROGRESS = 6409, /* DRV_VOD_BACKUP_PROGRESS_S */
    DRV_VOD_SETUP_INTG = 6416,    /* DRV_VOD_INTG_S */
    DRV_VOD_DESCRIBE = 6417,      /* DRV_VOD_DESCRIBE_S */
    DRV_VOD_GROUP_CREATE = 6418,  /* DRV_VOD_TASK_S, out */
    DRV_VOD_GROUP_RESTORE = 6419, /* DRV_VOD_TASK_S */
    /* 6420 DRV_VOD_GET_BW_STAT: drv_nic.h */
    DRV_VOD_PIC_RES = 6421,       /* DRV_VOD_SETUP_S: a picture resource (below) */
    DRV_VOD_PLAY_GATED = 6422,    /* DRV_VOD_PLAY_S: as 6401, the output gated (below) */
    DRV_VOD_GATE_QUERY = 6423,    /* DRV_VOD_GATE_S */
    DRV_VOD_GATE_OPEN = 6424,     /* DRV_VOD_TASK_S */
};

/* Transports of setup offset 304. */
#define DRV_VOD_TRANS_UDP 0u
#define DRV_VOD_TRANS_MEDIA_PORT 1u
#define DRV_VOD_TRANS_INTERLEAVED 2u

/* Event minors (major 3). */
#define DRV_VOD_EV_END 1u
#define DRV_VOD_EV_ABEND 2u
#define DRV_VOD_EV_BACKUP_END 32u
#define DRV_VOD_EV_BACKUP_FAIL 256u

/* Play values with a meaning of their own. */
#define DRV_VOD_STEP_FORWARD 3001
#define DRV_VOD_RESUME 3002
#define DRV_VOD_HOLD 3003
#define DRV_VOD_STEP_BACK (-4001)

/* 6400, 400 bytes. */
struct __attribute__((packed)) DRV_VOD_SETUP_S {
    uint32_t u32ResId;        /*   0 (type << 24) | channel index */
    uint32_t u32Begin;        /*   4 */
    uint32_t u32End;          /*   8 */
    uint32_t u32Net;          /*  12 1 network stream, 0 local display */
    uint64_t u64RecType;      /*  16 reason filter, 0 every reason */
    uint32_t u32Relation;     /*  24 0 all filter bits, 1 any */
    char szName[256];         /*  28 segment file name; empty: by time */
    uint64_t u64SessionSeq;   /* 284 */
    uint32_t u32StreamMode;   /* 292 */
    int32_t s32Ssrc;          /* 296 -1: the board picks one */
    int32_t s32Ssrc2;         /* 300 */
    uint32_t u32Trans;        /* 304 DRV_VOD_TRANS_* */
    BP_ADDR_S stClient;       /* 308 port at 310, network order */
    BP_ADDR_S stLocal;        /* 328 in: family and port (330); out: the address */
    uint32_t u32LinkMode;     /* 348 */
    uint32_t u32NatMode;      /* 352 */
    uint8_t au8Token[16];     /* 356 out */
    uint32_t u32Pad;          /* 372 */
    uint32_t u32Flags;        /* 376 */
    int32_t s32RtspFd;        /* 380 transport 2: the RTSP client socket; an external
                               * file (offset 12 = 0, name a rooted path): the open
                               * file, which the task duplicates */
    uint32_t u32ClientType;   /* 384 */
    uint32_t u32Task;         /* 388 out: new task; in: the task of a second track */
    uint32_t u32FileLen;      /* 392 out: seconds of an external file (timed from 0) */
    uint32_t u32BlockTime;    /* 396 nothing recorded before it plays */
};
static_assert(sizeof(DRV_VOD_SETUP_S) == 400);
static_assert(offsetof(DRV_VOD_SETUP_S, u64SessionSeq) == 284);
static_assert(offsetof(DRV_VOD_SETUP_S, stClient) == 308);
static_assert(offsetof(DRV_VOD_SETUP_S, au8Token) == 356);
static_assert(offsetof(DRV_VOD_SETUP_S, s32RtspFd) == 380);
static_assert(offsetof(DRV_VOD_SETUP_S, u32BlockTime) == 396);

/* 6405, 404 bytes: a further channel of a group; u32Task of the setup
 * block is out the channel's own handle. */
struct __attribute__((packed)) DRV_VOD_JOIN_S {
    uint32_t u32Group;     /* 0 */
    DRV_VOD_SETUP_S stSetup; /* 4 */
};
static_assert(sizeof(DRV_VOD_JOIN_S) == 404);

/* 6401, 48 bytes. On a group it applies to every channel. */
struct __attribute__((packed)) DRV_VOD_PLAY_S {
    uint32_t u32Task;      /*  0 */
    uint32_t u32Start;     /*  4 UTC second to go to, 0 stays */
    uint32_t u32End;       /*  8 new end of the range, 0 keeps it */
    int32_t s32Speed;      /* 12 driver play value */
    uint32_t u32Extra;     /* 16 */
    uint8_t au8Pos[28];    /* 20 POS display block (not drawn by the board) */
};
static_assert(sizeof(DRV_VOD_PLAY_S) == 48);

/* The gate of an RTSP playback (6422-6424). A PLAY's answer must reach the
 * client before its media and must tell where that media starts (RTP-Info,
 * Range): 6422 applies a play to a channel's own task as 6401 does but
 * holds its output before the next frame; a frame already on its way is
 * written whole first (on the interleaved transport, under the RTSP
 * socket's write lock, so an answer the server writes after 6422 follows
 * it). 6423 tells the first packet the task will send; 6424 opens the gate
 * and pacing starts from the opening. 6401 and 6402 leave the gate open. */
#define DRV_VOD_GATE_CLOSED 1u  /* 6423 flags: the gate is closed */
#define DRV_VOD_GATE_NOTHING 2u /* 6423 flags: no frame left in the range */
struct __attribute__((packed)) DRV_VOD_GATE_S {
    uint32_t u32Task;    /*  0 */
    uint32_t u32Seq;     /*  4 out: sequence number of the next RTP packet */
    uint32_t u32RtpTime; /*  8 out: its RTP time (90 kHz of the recording time) */
    uint32_t u32Sec;     /* 12 out: the recording time of its frame, UTC second */
    uint32_t u32Ms;      /* 16 out: and millisecond */
    uint32_t u32Ssrc;    /* 20 out */
    uint32_t u32Flags;   /* 24 out: DRV_VOD_GATE_* */
    uint32_t u32Pad;     /* 28 */
};
static_assert(sizeof(DRV_VOD_GATE_S) == 32);

/* 6402, 6403, 6406, 6418 (out), 6419: 4 bytes. */
struct __attribute__((packed)) DRV_VOD_TASK_S {
    uint32_t u32Task; /* 0 */
};
static_assert(sizeof(DRV_VOD_TASK_S) == 4);

/* 6404, 8 bytes: the UTC second of the last frame sent (the range's begin
 * before the first); a group answers for its first channel. */
struct __attribute__((packed)) DRV_VOD_POS_S {
    uint32_t u32Task; /* 0 */
    uint32_t u32Pos;  /* 4 out */
};
static_assert(sizeof(DRV_VOD_POS_S) == 8);

/* 6416, 128 bytes: a setup by time range in the integrated form. */
struct __attribute__((packed)) DRV_VOD_INTG_S {
    uint32_t u32ResId;      /*   0 */
    uint32_t u32Begin;      /*   4 */
    uint32_t u32End;        /*   8 */
    uint32_t u32Net;        /*  12 */
    uint64_t u64SessionSeq; /*  16 */
    uint32_t u32StreamMode; /*  24 */
    int32_t s32Ssrc;        /*  28 */
    int32_t s32Ssrc2;       /*  32 */
    uint32_t u32Trans;      /*  36 */
    BP_ADDR_S stClient;     /*  40 port at 42 */
    BP_ADDR_S stLocal;      /*  60 port at 62 */
    uint32_t u32One;        /*  80 */
    uint32_t u32NatMode;    /*  84 */
    uint8_t au8Token[16];   /*  88 out */
    uint32_t au32Pad[2];    /* 104 */
    int32_t s32RtspFd;      /* 112 */
    uint32_t u32Pad;        /* 116 */
    uint32_t u32Task;       /* 120 out */
    uint32_t u32BlockTime;  /* 124 */
};
static_assert(sizeof(DRV_VOD_INTG_S) == 128);
static_assert(offsetof(DRV_VOD_INTG_S, s32RtspFd) == 112);

/* 6417, 72 bytes: parameter sets of the first key frame of a range. The
 * caller provides two buffers of DRV_VOD_PARAM_MAX bytes; lengths are of
 * the NAL units without start codes. */
#define DRV_VOD_PARAM_MAX 1024u
#define DRV_VOD_ENC_H264 2u
#define DRV_VOD_ENC_H265 3u
struct DRV_VOD_DESCRIBE_S {
    uint32_t u32ResId;     /*  0 */
    uint32_t u32Mode;      /*  4 0x44 */
    uint32_t u32Begin;     /*  8 */
    uint32_t u32End;       /* 12 */
    uint32_t u32VideoEnc;  /* 16 out DRV_VOD_ENC_* */
    uint32_t u32Pad0;      /* 20 */
    uint8_t *pu8Pps;       /* 24 */
    uint8_t *pu8Sps;       /* 32 */
    uint32_t u32PpsLen;    /* 40 out */
    uint32_t u32SpsLen;    /* 44 out */
    uint32_t u32VideoClock; /* 48 out 90000 */
    uint8_t u8VideoPt;     /* 52 out */
    uint8_t u8FrameRate;   /* 53 out */
    uint8_t u8PackMode;    /* 54 out 1 */
    uint8_t u8Pad1;        /* 55 */
    uint32_t u32AudioEnc;  /* 56 out 0: no audio */
    uint32_t u32AudioClock; /* 60 out */
    uint8_t u8AudioPt;     /* 64 out */
    uint8_t au8Pad2[7];    /* 65 */
};
static_assert(sizeof(DRV_VOD_DESCRIBE_S) == 72);
static_assert(offsetof(DRV_VOD_DESCRIBE_S, pu8Pps) == 24);
static_assert(offsetof(DRV_VOD_DESCRIBE_S, u32AudioEnc) == 56);

/* ---- Backup ----
 * Each channel's range (or the channel's files of a list) becomes one
 * MPEG-TS file in the target directory, written anew from the recorded
 * frames from the key frame at the range's begin to the last frame of its
 * end, timed by their recorded times (continuous across segments; whole
 * packets and frames). The board names the files "ch<NN>-<begin>-<end>.ts"
 * (a "-<n>" before ".ts" when taken), writes each under that name plus
 * ".part" (created with O_CREAT|O_EXCL|O_NOFOLLOW in the directory opened
 * with O_NOFOLLOW) and renames it once complete; mounting a backup root
 * removes part files left there. The end raises (3, 32), a failure (3,
 * 256) after the backup's files are removed; data the u32 backup handle.
 * 6408 (and 6403) stop a running backup and remove its files; a finished
 * backup's files stay. Progress counts blocks of DRV_VOD_BACKUP_BLOCK
 * recorded bytes. Board key backup_block_ms [0]: platform time each block
 * takes, so tests can watch the progress. */
#define DRV_VOD_BACKUP_BLOCK 65536u

/* Channels and filters of a backup (and of the lock-file query), 560
 * bytes. */
struct __attribute__((packed)) DRV_REC_SEL_S {
    char szGroup[16];       /*   0 "001" */
    uint32_t u32IdCount;    /*  16 at most 128 */
    uint32_t au32ResId[128]; /* 20 */
    uint32_t u32Begin;      /* 532 */
    uint32_t u32End;        /* 536 */
    uint32_t u32BlockTime;  /* 540 */
    uint64_t u64Mask;       /* 544 0: every reason */
    uint32_t u32Relation;   /* 552 0 all bits, 1 any */
    uint32_t u32Lock;       /* 556 */
};
static_assert(sizeof(DRV_REC_SEL_S) == 560);
static_assert(offsetof(DRV_REC_SEL_S, u64Mask) == 544);

/* One file of a backup list, 96 bytes. */
struct __attribute__((packed)) DRV_VOD_BACKUP_FILE_S {
    char szName[64];    /*  0 segment file name */
    uint32_t u32Pad0;   /* 64 */
    uint32_t u32WordA;  /* 68 */
    uint32_t u32WordB;  /* 72 */
    uint8_t au8Pad1[16]; /* 76 */
    uint32_t u32WordE;  /* 92 */
};
static_assert(sizeof(DRV_VOD_BACKUP_FILE_S) == 96);

/* 6407, 920 bytes, natural 64-bit layout (the list address at 8). */
struct DRV_VOD_BACKUP_S {
    uint32_t u32ByRange;               /*   0 1: the channels' range; 0: the file list */
    uint32_t u32FileCount;             /*   4 */
    const DRV_VOD_BACKUP_FILE_S *pstFiles; /* 8 */
    uint8_t au8Dst[48];                /*  16 daylight-saving table */
    DRV_REC_SEL_S stSel;               /*  64 */
    char szPath[256];                  /* 624 target directory (rooted, real) */
    uint32_t u32Handle;                /* 880 out */
    uint32_t u32Mode;                  /* 884 */
    uint8_t au8Pos[28];                /* 888 POS display block */
    uint32_t u32Pad;                   /* 916 */
};
static_assert(sizeof(DRV_VOD_BACKUP_S) == 920);
static_assert(offsetof(DRV_VOD_BACKUP_S, stSel) == 64);
static_assert(offsetof(DRV_VOD_BACKUP_S, szPath) == 624);
static_assert(offsetof(DRV_VOD_BACKUP_S, u32Handle) == 880);

/* 6409, 20 bytes. */
struct __attribute__((packed)) DRV_VOD_BACKUP_PROGRESS_S {
    uint32_t u32Handle;  /*  0 */
    uint32_t u32StatusA; /*  4 out 0 running, 1 done, 2 failed */
    uint32_t u32StatusB; /*  8 out files written */
    uint32_t u32Blocks;  /* 12 out blocks in all */
    uint32_t u32Done;    /* 16 out blocks copied */
};
static_assert(sizeof(DRV_VOD_BACKUP_PROGRESS_S) == 20);

/* Test control: mounts (creates) or unmounts the backup root
 * ROOT/media/<name> as a removable device. */
void DRV_BackupMount(const char *pszName, bool bMounted);
/* Rooted directories of the mounted backup roots. */
std::vector<std::string> DRV_BackupRoots();

/* Removable devices (USB sticks) of the simulated board: a device is a
 * directory ROOT/media/<name>, its name letters, digits, '_' and '-' (at
 * most 32). Board key removable=<name>[,<name>...]: the devices plugged
 * in at start (DRV_Init). Plugging mounts the device as a backup root;
 * unplugging unmounts it and ends every backup writing to it failed
 * (state 2, event DRV_VOD_EV_BACKUP_FAIL, its files removed). 0 or 102. */
uint32_t DRV_RemovablePlug(const char *pszName, bool bPlugged);
void DRV_RemovableFromBoard();
bool DRV_RemovableName(const std::string &strName);

/* Playback units the board runs at once (board key max_playback [16]). */
uint32_t DEV_GET_MAX_PLAYBACK_NUM();

/* Handlers behind drv.cpp's table: 0 or drv.h's codes. */
uint32_t DRV_VodCommand(uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len, bool *pbKnown);

/* ---- Board side ---- */

/* The module whose handle raises the playback events (0: none). */
void DRV_VodSetEventSender(uint32_t hMod);

/* A connection handed over with 4877 whose first bytes are the token of
 * a transport-1 task not yet paired: the task takes it (true) and owns
 * it from then on; false leaves it to the caller. */
bool DRV_VodClaimConnection(const uint8_t *pu8Token, int s32Fd);

/* 6420 per handle (a task, a group or a joined channel): the recorded
 * bit rate of the range times the speed in force (x8 for download; held
 * and stepping tasks keep their x1 booking), kbit/s. False when no task
 * has the handle. */
bool DRV_VodTaskKbps(uint32_t u32Handle, uint32_t *pu32Kbps);

/* Tests: a task's state once its thread has sent every frame due by the
 * platform clock and waits (for time, a command or nothing more). */
struct DRV_VOD_TASK_INFO_S {
    bool bFound = false;
    int32_t s32Speed = 0;      /* driver value in force */
    bool bHeld = false;
    bool bEnded = false;       /* the range ended or failed */
    uint32_t u32Event = 0;     /* minor of the last end (a group's channel: its own,
                                * which only its group raises), 0 none */
    uint64_t u64Frames = 0;    /* frames sent */
    uint64_t u64Packets = 0;   /* RTP packets sent */
    uint32_t u32Pos = 0;       /* as 6404 */
    bool bConnected = false;   /* transport 1: the client's connection is paired */
    std::vector<uint32_t> vecMembers; /* a group's channel handles */
};
DRV_VOD_TASK_INFO_S DRV_VodSettle(uint32_t u32Task);
/* Stops every task (tests, process restart). */
void DRV_VodReset();

/* ---- Pictures from recordings ----
 * 6421 takes the setup block: offset 0 the channel word (0x05000000 +
 * channel - 1), 4 and 8 the picture's UTC second; it opens a picture
 * resource of that channel at that time and answers its handle at 388
 * (from 0x20000001 on, apart from the playback tasks); 6403 releases it.
 * Nothing is read at the open.
 *
 * DRV_SnapCtl 8194 with picture type 0x400 (drv_snap.h) on the channel
 * word of an open resource (the newest when several are open; none: 108)
 * answers a task id at 52 (from 0x40000001 on, apart from the grab
 * tasks) and returns; on a thread of its own the engine then reads the
 * recorded key frame at or before the resource's second from a segment
 * of the channel that covers that second, decodes it and makes a JPEG of
 * the block's width and height (720x576, 352x288) with the picture
 * store's maker at the block's quality (byte 20). The JPEG goes to the
 * picture sink with the task id, the data valid during the call. Without
 * a recording there, or when the frame does not decode, the engine
 * raises (3, 0x100000) with DRV_VOD_PIC_FAIL_S instead (through the
 * playback module's handle, else the recording store's).
 */
#define DRV_VOD_PIC_RES_BASE 0x20000000u
#define DRV_VOD_PIC_TASK_BASE 0x40000000u
#define DRV_VOD_PIC_RES_MAX 64u /* open at once; one more: 112 */
#define DRV_VOD_EV_SNAP_FAIL 0x100000u

/* Data of (3, 0x100000), 24 bytes. */
struct __attribute__((packed)) DRV_VOD_PIC_FAIL_S {
    uint32_t u32ResId;  /*  0 channel word */
    uint64_t u64Type;   /*  4 0x400 */
    uint32_t u32Time;   /* 12 the picture's UTC second */
    uint32_t u32TaskId; /* 16 the 8194 task */
    uint32_t u32Code;   /* 20 108 nothing recorded there, 113 no picture made */
};
static_assert(sizeof(DRV_VOD_PIC_FAIL_S) == 24);
static_assert(offsetof(DRV_VOD_PIC_FAIL_S, u32TaskId) == 16);

/* Each picture made goes to the picture callbacks of the modules taking
 * capture kind 0x400 (bp_mod.h), channel number (res id & 0xFF) + 1. */

/* Behind DRV_SnapCtl 8194 with type 0x400 (the 56-byte grab block). */
uint32_t DRV_VodPictureGrab(uint8_t *pu8Block);

/* Tests: the last 16 pictures taken or failed, oldest first. */
struct DRV_VOD_PIC_S {
    uint32_t u32TaskId = 0;
    uint32_t u32ResId = 0;
    uint32_t u32Time = 0;     /* the resource's second */
    int64_t s64FrameUs = 0;   /* recording time of the decoded key frame */
    uint32_t u32Code = 0;     /* 0, or the failure's code */
    uint32_t u32Width = 0, u32Height = 0;
    std::vector<uint8_t> vecJpeg;
};
std::vector<DRV_VOD_PIC_S> DRV_VodPictures();
/* Open picture resources. */
size_t DRV_VodPictureResources();

#endif
