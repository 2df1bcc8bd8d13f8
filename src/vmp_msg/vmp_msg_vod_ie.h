/*
 * Information elements of the playback messages (record search, playback
 * sessions, locks, tags, backup), shared with the live multicast, talk,
 * snapshot and analytics messages.
 *
 * The elements are plain values: a codec reserves one and the caller fills
 * it, or finds one and the handler reads it. Whoever fills a value zeroes
 * the bytes its layout leaves unused; text fields hold a NUL-terminated
 * string and a reader never reads past the field.
 *
 * Times are u32 seconds since 1970 UTC. A request made inside the recorder
 * that means "up to the end of the recordings" gives VMP_VOD_TIME_END; in
 * the time position of IE 511, VMP_VOD_TIME_NONE means no time is given.
 *
 * Several of these IEs are known under another name in other families
 * (IE 502 VMP_IE_TRANS_PROTOCOL, 505 VMP_IE_DEV_STATUS, 573
 * VMP_IE_STREAM_SESSION, 860 VMP_IE_HA_HOST_ID): the names below are
 * aliases of those ids and reuse their bodies. IE 603 and IE 899 carry the
 * suffixes _EX and VOD_ because VMP_IE_FILE_PATH and VMP_IE_POS_DISPLAY
 * name other IEs (552, 900) in the maintenance and point-of-sale messages.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_VOD_IE_H
#define NVR_VMP_MSG_VMP_MSG_VOD_IE_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h"  /* IE 629, IE 632 */
#include "src/vmp_msg/vmp_msg_hot_standby.h" /* IE 860 */
#include "src/vmp_msg/vmp_msg_maint.h"       /* IE 573 */
#include "src/vmp_msg/vmp_vod_tables.h"

#define VMP_VOD_TIME_END 2114352000u  /* "up to the end of the recordings" */
#define VMP_VOD_TIME_NONE 0xFFFFFFFFu /* IE 511: no time, play on from where it is */

/* ---- IE types ---------------------------------------------------------------
 * IE 1 VMP_IE_NET_ADDR, 2, 3, 4, 5, 8, 501 and 503 are in vmp_types.h;
 * IE 629 VMP_IE_STOR_TYPE and 632 VMP_IE_PROTOCOL in vmp_msg_chl_header.h. */

inline constexpr uint16_t VMP_IE_DECODE_POINT = 10;                    /* 4 VMP_U32_S GUI decode point */
inline constexpr uint16_t IE_MEDIA_TRANSPORT = VMP_IE_TRANS_PROTOCOL;  /* 4 VMP_U32_S 502, VMP_VOD_TRANS_E */
inline constexpr uint16_t VMP_IE_EXCEPTION = VMP_IE_DEV_STATUS;        /* 8 VMP_DEV_STATUS_S 505, VMP_VOD_EXCEPTION_E */
inline constexpr uint16_t VMP_IE_MONTH_MAP = 506;                      /* 64 VMP_MONTH_MAP_S */
inline constexpr uint16_t VMP_IE_RECORD_TYPE = 507;                    /* 4 VMP_U32_S record type code */
inline constexpr uint16_t VMP_IE_RECORD_FILE = 510;                    /* 76 VMP_RECORD_FILE_S */
inline constexpr uint16_t VMP_IE_PLAY_CTRL = 511;                      /* 8 VMP_PLAY_CTRL_S */
inline constexpr uint16_t VMP_IE_MEDIA_SESSION = VMP_IE_STREAM_SESSION; /* 16 VMP_STREAM_SESSION_S 573 */
inline constexpr uint16_t VMP_IE_AUDIO_BIND = 584;                     /* 20 VMP_AUDIO_BIND_S */
inline constexpr uint16_t VMP_IE_FILE_NAME = 585;                      /* 64 VMP_FILE_NAME_S */
inline constexpr uint16_t VMP_IE_FILE_INFO = 586;                      /* 12 VMP_FILE_INFO_S */
inline constexpr uint16_t VMP_IE_LOCK_FLAG = 587;                      /* 4 VMP_U32_S non-zero: locked */
inline constexpr uint16_t VMP_IE_LOCK_PAGE = 588;                      /* 8 VMP_LOCK_PAGE_S */
inline constexpr uint16_t VMP_IE_LOCK_FILE_TOTAL = 589;                /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_LOCK_FILE = 590;                      /* 92 VMP_LOCK_FILE_S */
inline constexpr uint16_t VMP_IE_FILE_PATH_EX = 603;                   /* 256 VMP_FILE_PATH_EX_S */
inline constexpr uint16_t VMP_IE_MULTICAST_TRACK = 626;                /* 4 VMP_MULTICAST_TRACK_S */
inline constexpr uint16_t VMP_IE_PIC_ITEM = 654;                       /* 68 VMP_PIC_ITEM_S */
inline constexpr uint16_t VMP_IE_TAG_KEY = 657;                        /* 12 VMP_TAG_KEY_S */
inline constexpr uint16_t VMP_IE_TAG = 658;                            /* 68 VMP_TAG_S */
inline constexpr uint16_t VMP_IE_TAG_NAME = 659;                       /* 40 VMP_TAG_NAME_S */
inline constexpr uint16_t VMP_IE_EVENT_RECORD = 660;                   /* 24 VMP_EVENT_RECORD_S */
inline constexpr uint16_t VMP_IE_PAGING = 661;                         /* 8 VMP_PAGING_S */
inline constexpr uint16_t VMP_IE_TOTAL_COUNT = 662;                    /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_LOCK_RESULT = 663;                    /* 4 VMP_U32_S storage result word */
inline constexpr uint16_t VMP_IE_INTG_FILTER = 664;                    /* 260 VMP_INTG_FILTER_S */
inline constexpr uint16_t VMP_IE_INTG_OPTION = 665;                    /* 16 bytes, not interpreted */
inline constexpr uint16_t VMP_IE_INTG_OPTION2 = 666;                   /* 32 bytes, not interpreted */
inline constexpr uint16_t VMP_IE_LOCK_STATUS = 667;                    /* 4 VMP_U32_S 1 done, 0 failed */
inline constexpr uint16_t VMP_IE_PLAY_REF = 678;                       /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_ENC_TYPE = 728;                       /* 4 VMP_U32_S 0..4, absent 3 */
inline constexpr uint16_t VMP_IE_STREAM_PREFIX = 729;                  /* 4 VMP_U32_S 0..4, absent 2 */
inline constexpr uint16_t VMP_IE_DOWNLOAD = 730;                       /* 4 VMP_U32_S 1: download */
inline constexpr uint16_t VMP_IE_FILE_SIZE = 731;                      /* 12 VMP_FILE_SIZE_S */
inline constexpr uint16_t VMP_IE_SSRC = 737;                           /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_ABILITY_EXEMPT = 762;                 /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_PLAY_END = 765;                       /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_BACKUP_MODE = 766;                    /* 4 VMP_U32_S 0 or absent: 1 */
inline constexpr uint16_t VMP_IE_AUDIO_OUT_PARAM = 821;                /* 264 VMP_AUDIO_OUT_PARAM_S */
inline constexpr uint16_t VMP_IE_REPLAY_URL = 846;                     /* 128 VMP_REPLAY_URL_S */
inline constexpr uint16_t VMP_IE_HA_HOST = VMP_IE_HA_HOST_ID;          /* 8 VMP_HA_HOST_ID_S 860, byte 0 the host */
inline constexpr uint16_t VMP_IE_TYPE_RELATION = 884;                  /* 4 VMP_U32_S 0 and, 1 or */
inline constexpr uint16_t VMP_IE_RECORD_TYPE_MASK = 885;               /* 12 VMP_RECORD_TYPE_MASK_S */
inline constexpr uint16_t VMP_IE_VOD_POS_DISPLAY = 899;                /* 16 VMP_VOD_POS_DISPLAY_S */
inline constexpr uint16_t VMP_IE_MEDIA_DESC = 5008;                    /* 2080 VMP_MEDIA_DESC_S */
inline constexpr uint16_t IE_FD = 5016;                                /* 4 VMP_U32_S client connection */
inline constexpr uint16_t VMP_IE_VOD_TYPE = 5017;                      /* 4 VMP_U32_S 1 video, 2 audio */
inline constexpr uint16_t VMP_IE_MEDIA_KIND = 5018;                    /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_ALARM_BEGIN_TIME = 5031;              /* 4 VMP_U32_S 0: none runs */
inline constexpr uint16_t VMP_IE_TALK_DIRECTION = 5036;                /* 4 VMP_U32_S VMP_TALK_DIRECTION_E */
inline constexpr uint16_t VMP_IE_LINK_MODE = 5039;                     /* 4 VMP_U32_S 0..2, absent 0 */

/* ---- Value sets ------------------------------------------------------------ */

/* IE 502: any other value is taken as RTP over UDP; absent means TCP. */
enum VMP_VOD_TRANS_E : uint32_t {
    VMP_VOD_TRANS_UDP = 0,         /* RTP over UDP to the IE 501 address */
    VMP_VOD_TRANS_TCP = 1,         /* the default when the IE is absent */
    VMP_VOD_TRANS_INTERLEAVED = 2, /* inside the client's connection handed over with IE_FD */
};

/* IE 505 in the playback notification. */
enum VMP_VOD_EXCEPTION_E : uint32_t {
    VMP_VOD_EXCEPTION_PLAY_END = 300,
    VMP_VOD_EXCEPTION_PLAY_ABNORMAL = 301,
    VMP_VOD_EXCEPTION_BACKUP_END = 302,
    VMP_VOD_EXCEPTION_BACKUP_ABNORMAL = 305,
};

/* IE 5036: the live media module treats every value but 1 as 2. */
enum VMP_TALK_DIRECTION_E : uint32_t {
    VMP_TALK_TO_CLIENT = 1,   /* the talk URL holds "audio" */
    VMP_TALK_FROM_CLIENT = 2, /* the talk URL holds "backchl" */
};

/* Defaults of absent optional words of a playback request. */
#define VMP_VOD_DEFAULT_TRANS VMP_VOD_TRANS_TCP
#define VMP_VOD_DEFAULT_ENC_TYPE 3u
#define VMP_VOD_DEFAULT_STREAM_PREFIX 2u
#define VMP_VOD_DEFAULT_LINK_MODE 0u

/* ---- Bodies ---------------------------------------------------------------- */

/* IE 506: the storage layer's per-day result for the spans of the request,
 * copied unchanged (its layout is the storage layer's). */
struct __attribute__((packed)) VMP_MONTH_MAP_S {
    uint8_t au8DayResult[48]; /*  0 */
    uint8_t au8Reserved[16];  /* 48 zero */
};
static_assert(sizeof(VMP_MONTH_MAP_S) == 64);

/* IE 510: one record file or segment. A playback request takes the span and
 * the file name, if any; search answers leave the name empty. */
struct __attribute__((packed)) VMP_RECORD_FILE_S {
    char szFileName[64];    /*  0 */
    uint32_t u32RecordType; /* 64 record type code */
    uint32_t u32BeginTime;  /* 68 */
    uint32_t u32EndTime;    /* 72 */
};
static_assert(sizeof(VMP_RECORD_FILE_S) == 76);

/* IE 511: a play command, or (answer of vod_get_playstatus) the play state. */
struct __attribute__((packed)) VMP_PLAY_CTRL_S {
    uint32_t u32Time;    /* 0 time to jump to (VMP_VOD_TIME_NONE: none) or the current play time */
    uint32_t u32PlayCmd; /* 4 play command code (vmp_vod_tables.h) or the last one applied */
};
static_assert(sizeof(VMP_PLAY_CTRL_S) == 8);

/* IE 584: binding of a channel's audio to an audio output of the display. */
struct __attribute__((packed)) VMP_AUDIO_BIND_S {
    VMP_RES_CODE_S stSrcResCode; /*  0 its u8ChlID selects the source channel */
    VMP_RES_CODE_S stOutResCode; /*  8 its u8ChlID is the output number, from 1 */
    uint8_t u8SrcKind;           /* 16 top byte of the channel word given to the driver */
    uint8_t au8Reserved[3];      /* 17 */
};
static_assert(sizeof(VMP_AUDIO_BIND_S) == 20);

/* IE 585: a record file name. */
struct __attribute__((packed)) VMP_FILE_NAME_S {
    char szFileName[64]; /* 0 */
};
static_assert(sizeof(VMP_FILE_NAME_S) == 64);

/* IE 586: one segment of a record file; the time words are the storage
 * layer's, passed on unchanged. */
struct __attribute__((packed)) VMP_FILE_INFO_S {
    uint32_t u32RecordType; /* 0 record type code from the segment's mask */
    uint32_t u32TimeWord1;  /* 4 */
    uint32_t u32TimeWord2;  /* 8 */
};
static_assert(sizeof(VMP_FILE_INFO_S) == 12);

/* IE 588: entries page number x page size .. + page size - 1. */
struct __attribute__((packed)) VMP_LOCK_PAGE_S {
    uint32_t u32PageNo;   /* 0 from 0 */
    uint32_t u32PageSize; /* 4 */
};
static_assert(sizeof(VMP_LOCK_PAGE_S) == 8);

/* IE 590: one entry of the locked-file list. A backup that lists files
 * sends these entries back; the recorder uses the name and words A, B, E.
 * The words are the storage layer's. */
struct __attribute__((packed)) VMP_LOCK_FILE_S {
    VMP_RES_CODE_S stResCode; /*  0 the file's channel */
    uint32_t u32WordD;        /*  8 */
    uint32_t u32RecordType;   /* 12 record type code from the file's mask */
    char szFileName[64];      /* 16 */
    uint32_t u32WordA;        /* 80 */
    uint32_t u32WordB;        /* 84 */
    uint32_t u32WordE;        /* 88 */
};
static_assert(sizeof(VMP_LOCK_FILE_S) == 92);

/* IE 603: the destination directory of a backup, or the external file to
 * play; an empty path is refused by the handlers with 102. */
struct __attribute__((packed)) VMP_FILE_PATH_EX_S {
    char szPath[256]; /* 0 */
};
static_assert(sizeof(VMP_FILE_PATH_EX_S) == 256);

/* IE 626: one track of a multicast stream, video before audio. */
struct __attribute__((packed)) VMP_MULTICAST_TRACK_S {
    uint16_t u16PayloadType; /* 0 RTP payload type */
    uint16_t u16EncodeType;  /* 2 non-zero for a track that is present */
};
static_assert(sizeof(VMP_MULTICAST_TRACK_S) == 4);

/* IE 654: one picture to back up, named as the picture list gives it. */
struct __attribute__((packed)) VMP_PIC_ITEM_S {
    char szPicName[64];     /*  0 */
    uint8_t au8Reserved[4]; /* 64 */
};
static_assert(sizeof(VMP_PIC_ITEM_S) == 68);

/* IE 657: one tag to delete, by the 64-bit tag id of its IE 658. */
struct __attribute__((packed)) VMP_TAG_KEY_S {
    uint32_t u32Reserved; /* 0 */
    uint32_t u32TagId0;   /* 4 first word */
    uint32_t u32TagId1;   /* 8 second word */
};
static_assert(sizeof(VMP_TAG_KEY_S) == 12);

/* IE 658: one record tag, a named mark at a moment of a channel's
 * recording; the recording store gives the id when the tag is added. */
struct __attribute__((packed)) VMP_TAG_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint8_t au8Reserved[4];   /*  8 */
    uint32_t u32TagId0;       /* 12 */
    uint32_t u32TagId1;       /* 16 */
    char szTagName[40];       /* 20 at most 39 characters */
    uint32_t u32TagTime;      /* 60 */
    uint8_t au8Reserved2[4];  /* 64 */
};
static_assert(sizeof(VMP_TAG_S) == 68);

/* IE 659: the name filter of a tag query. */
struct __attribute__((packed)) VMP_TAG_NAME_S {
    char szTagName[40]; /* 0 */
};
static_assert(sizeof(VMP_TAG_NAME_S) == 40);

/* IE 660: one recorded event; the event words are the storage layer's. */
struct __attribute__((packed)) VMP_EVENT_RECORD_S {
    VMP_RES_CODE_S stResCode; /*  0 built by the recorder */
    uint32_t u32EventWord1;   /*  8 */
    uint32_t u32EventWord2;   /* 12 */
    uint32_t u32EventWord3;   /* 16 */
    uint8_t au8Reserved[4];   /* 20 */
};
static_assert(sizeof(VMP_EVENT_RECORD_S) == 24);

/* IE 661: entries page size x page number .. + page size - 1 (the words of
 * IE 588 the other way round). */
struct __attribute__((packed)) VMP_PAGING_S {
    uint32_t u32PageSize; /* 0 */
    uint32_t u32PageNo;   /* 4 from 0 */
};
static_assert(sizeof(VMP_PAGING_S) == 8);

/* IE 664: the rule of a smart record search, passed to the storage layer. */
struct __attribute__((packed)) VMP_INTG_FILTER_S {
    char szRule[256];       /*   0 rule text */
    uint8_t u8Rule;         /* 256 rule byte */
    uint8_t au8Reserved[3]; /* 257 */
};
static_assert(sizeof(VMP_INTG_FILTER_S) == 260);

/* IE 731: size of the recordings of a download span. */
struct __attribute__((packed)) VMP_FILE_SIZE_S {
    uint32_t u32Reserved; /* 0 zero */
    uint64_t u64Size;     /* 4 bytes; low word at 4, high word at 8 */
};
static_assert(sizeof(VMP_FILE_SIZE_S) == 12);

/* IE 821: audio output parameters of the local display; the audio binding
 * uses the list of outputs behind the parameters. */
#define VMP_AUDIO_OUT_LIST_MAX 32u
struct __attribute__((packed)) VMP_AUDIO_OUT_PARAM_S {
    uint8_t au8OutParam[132];                   /*   0 not read by the binding */
    uint32_t u32OutNum;                         /* 132 entries of the list, at most 32 */
    uint32_t au32OutList[VMP_AUDIO_OUT_LIST_MAX]; /* 136 display audio outputs to bind */
};
static_assert(sizeof(VMP_AUDIO_OUT_PARAM_S) == 264);

/* IE 846: the RTSP URL of a replay (VMP_VodBuildReplayUrl builds it). */
struct __attribute__((packed)) VMP_REPLAY_URL_S {
    char szUrl[VMP_REPLAY_URL_MAX]; /* 0 NUL-terminated */
};
static_assert(sizeof(VMP_REPLAY_URL_S) == 128);

/* IE 885: a record-type mask of the recording store (bits: vmp_vod_tables.h). */
struct __attribute__((packed)) VMP_RECORD_TYPE_MASK_S {
    uint32_t u32Reserved; /* 0 zero */
    uint64_t u64Mask;     /* 4 low word at 4, high word at 8 */
};
static_assert(sizeof(VMP_RECORD_TYPE_MASK_S) == 12);

/* IE 899: POS text overlay on a playback or backup; both words go to the
 * playback engine with the recorder's POS display settings. */
struct __attribute__((packed)) VMP_VOD_POS_DISPLAY_S {
    uint32_t u32Display0;   /* 0 */
    uint32_t u32Display1;   /* 4 */
    uint8_t au8Reserved[8]; /* 8 */
};
static_assert(sizeof(VMP_VOD_POS_DISPLAY_S) == 16);

/* IE 5008: the description of a stream from which an SDP is built. */
struct __attribute__((packed)) VMP_MEDIA_DESC_S {
    uint32_t u32ParamALen;     /*    0 */
    uint32_t u32ParamBLen;     /*    4 */
    uint8_t au8ParamA[1024];   /*    8 picture parameter set */
    uint8_t au8ParamB[1024];   /* 1032 sequence parameter set; bytes 1..3 the profile-level id */
    uint8_t u8VideoPt;         /* 2056 video RTP payload type */
    uint8_t u8AudioPt;         /* 2057 audio RTP payload type */
    uint8_t au8Reserved[2];    /* 2058 */
    uint8_t u8FrameRate;       /* 2060 */
    uint8_t u8PacketMode;      /* 2061 packetization mode */
    uint8_t au8Reserved2[2];   /* 2062 */
    uint32_t u32VideoEncode;   /* 2064 2 H.264, 3 H.265, else no video track */
    uint32_t u32VideoClock;    /* 2068 */
    uint32_t u32AudioEncode;   /* 2072 2 PCMA, 3 PCMU, else no audio track */
    uint32_t u32AudioClock;    /* 2076 */
};
static_assert(sizeof(VMP_MEDIA_DESC_S) == 2080);

#endif
