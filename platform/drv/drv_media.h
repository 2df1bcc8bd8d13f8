/*
 * Camera streams of the media driver: the RTSP connections the driver opens
 * for the camera side, the mixers (stream-in nodes) that receive their RTP,
 * and the in-process tap through which the recording store takes the kept
 * packets. The packed blocks are shared by the process and the simulated
 * board; offsets in the comments.
 *
 * Socket ownership: DRV_SDCtl 0x1302 opens a connected TCP socket and hands
 * it to the caller for the RTSP exchange. From 0x1304 on the driver alone
 * reads it (and, at 0x1303, closes it): RTP and RTCP in '$' frames go to
 * the mixer, and every RTSP text found between frames goes to the text hook
 * (the RTSP manager). Writers of a driver socket use DRV_SDSocketWrite or
 * DRV_SDSocketSendNow, which serialise them per socket so a request is
 * never split by a frame.
 */
#ifndef NVR_PLATFORM_DRV_DRV_MEDIA_H
#define NVR_PLATFORM_DRV_DRV_MEDIA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/bp/bp_types.h"

/* DRV_SDCtl commands of the camera connections. */
enum DRV_SD_CMD_E : uint32_t {
    DRV_SD_RTSP_CONNECT_IPC = 0x1302,     /* DRV_SD_RTSP_CONN_S */
    DRV_SD_RTSP_DISCONNECT_IPC = 0x1303,  /* DRV_SD_RTSP_CONN_S, only s32Fd set */
    DRV_SD_RTSP_INTER_LEAVE_SET = 0x1304, /* DRV_SD_RTSP_INTERLEAVE_S */
    DRV_SD_RTSP_TALK_OUT_SET = 4878,      /* DRV_SD_RTSP_INTERLEAVE_S */
    DRV_SD_RTSP_SERVER_CREATE = 4873,     /* DRV_SD_RTSP_SERVER_S */
    DRV_SD_RTSP_SERVER_ACCEPT = 4874,     /* DRV_SD_RTSP_ACCEPT_S */
    DRV_SD_RTSP_SERVER_DESTROY = 4875,    /* DRV_SD_RTSP_SERVER_S, only s32Fd read */
};

/* Connection flags of 0x1302. */
#define DRV_SD_CONN_FLAG_BACKCHL 0x40000000u /* an ONVIF audio back channel */
#define DRV_SD_CONN_FLAG_MEDIA 0x80000000u   /* a receiving stream */

/* 0x1302 / 0x1303, 36 bytes. The RTSP port travels in the two address
 * bytes after the family, in network byte order. */
struct __attribute__((packed)) DRV_SD_RTSP_CONN_S {
    uint64_t u64MixerId; /* 0: in, the mixer that receives the media */
    uint32_t u32Flags;   /* 8: in, DRV_SD_CONN_FLAG_* */
    BP_ADDR_S stAddr;    /* 12: in, family 2, port at bytes 2-3 */
    int32_t s32Fd;       /* 32: out (0x1302), in (0x1303) */
};
static_assert(sizeof(DRV_SD_RTSP_CONN_S) == 36);

/* 4873 / 4875, 24 bytes: the RTSP server's listening socket (TCP, any
 * address, close-on-exec). */
struct __attribute__((packed)) DRV_SD_RTSP_SERVER_S {
    uint16_t u16Family;     /* 0: in, 2 */
    uint16_t u16Port;       /* 2: in, network byte order */
    uint8_t au8Addr[16];    /* 4: zero, any address */
    int32_t s32Fd;          /* 20: out (4873), in (4875) */
};
static_assert(sizeof(DRV_SD_RTSP_SERVER_S) == 24);

/* 4874, 64 bytes: one client of the listening socket. The accepted socket
 * is a driver socket (as one of 0x1302): it is written through
 * DRV_SDSocketWrite / DRV_SDSocketSendNow, outs of transport 2 on it take
 * its write lock, 0x1304 hands it to the driver's reader and 0x1303
 * closes it. */
struct __attribute__((packed)) DRV_SD_RTSP_ACCEPT_S {
    int32_t s32ListenFd;    /*  0: in */
    int32_t s32Fd;          /*  4: out */
    BP_ADDR_S stLocal;      /*  8: out, port in network order at bytes 2-3 */
    BP_ADDR_S stPeer;       /* 28: out */
    uint32_t u32KeepAlive;  /* 48: in, 1 on */
    uint32_t u32KeepIdle;   /* 52: in, seconds */
    uint32_t u32KeepIntvl;  /* 56: in, seconds */
    uint32_t u32KeepCnt;    /* 60: in */
};
static_assert(sizeof(DRV_SD_RTSP_ACCEPT_S) == 64);
static_assert(offsetof(DRV_SD_RTSP_ACCEPT_S, stPeer) == 28);

/* Slots of the interleaved channel numbers. */
enum DRV_SD_SLOT_E : uint32_t {
    DRV_SD_SLOT_VIDEO_RTP = 0,
    DRV_SD_SLOT_VIDEO_RTCP = 1,
    DRV_SD_SLOT_AUDIO_RTP = 2,
    DRV_SD_SLOT_AUDIO_RTCP = 3,
    DRV_SD_SLOT_NUM = 4,
};

/* 0x1304, 8 bytes. Channel 255: not set up. A repeated call on a socket
 * that is already handed over only updates the channel numbers. */
struct __attribute__((packed)) DRV_SD_RTSP_INTERLEAVE_S {
    int32_t s32Fd;     /* 0: in */
    uint8_t au8Chl[4]; /* 4: in, channel per DRV_SD_SLOT_E */
};
static_assert(sizeof(DRV_SD_RTSP_INTERLEAVE_S) == 8);

/* 4878 on a socket of 4874: the channel a talk's audio to the client goes
 * out on (the audio RTP slot's; the other slots are not read), the one the
 * client asked for in its SETUP. Until then, and on 255, that audio goes on
 * the board's audio channel (2). 0; 102 (not a socket of 4874). */

/* ---- Mixers ---- */

struct DRV_SD_CHL_STATS_S {
    uint64_t u64Bytes;   /* RTP/RTCP bytes (frame payload) */
    uint64_t u64Packets;
    uint64_t u64Frames;  /* RTP packets with the marker bit (RTP slots) */
};

struct DRV_SD_MIXER_STATS_S {
    uint64_t u64MixerId;
    DRV_SD_CHL_STATS_S astSlot[DRV_SD_SLOT_NUM];
    uint64_t u64Unmatched;  /* frames on a channel of no slot */
    uint64_t u64Kept;       /* packets in the queue now */
    uint64_t u64Dropped;    /* oldest packets dropped from a full queue the tap reads */
    uint64_t u64Unread;     /* packets let go while no tap read the mixer */
    int32_t s32Fd;          /* handed-over socket, -1 when none */
    bool bReading;          /* the driver reads the socket or the UDP pair */
    uint16_t u16UdpPort;    /* UDP stream-in port (RTP; RTCP one above), 0 none */
    uint64_t u64Refused;    /* packets for its UDP client outs their sockets did not take */
};

/* One kept packet: the RTP or RTCP datagram as received. */
struct DRV_SD_PACKET_S {
    uint32_t u32Slot; /* DRV_SD_SLOT_E */
    std::vector<uint8_t> vecData;
};

/* Kept packets per mixer (board key sd_queue_packets), and their bytes at
 * most (a camera's frames may be 64 KiB each). */
#define DRV_SD_QUEUE_DEFAULT 4096
#define DRV_SD_QUEUE_BYTES (16u * 1024u * 1024u)
/* A mixer is read while its tap took from it within the lease (the store
 * takes every 200 ms; the lease rides out a stall as long as the queue
 * can). A mixer nobody reads keeps only its newest DRV_SD_UNREAD_MS of
 * packets, longer than the store's pump period so a recording that just
 * began loses nothing before its first take; what it lets go counts as
 * unread, never as dropped. */
#define DRV_SD_TAP_LEASE_MS 10000u
#define DRV_SD_UNREAD_MS 300u

/* Counters of a mixer: false when the mixer does not exist. */
bool DRV_SDMixerGetStats(uint64_t u64MixerId, DRV_SD_MIXER_STATS_S *pstStats);
/* The recording store's tap: moves up to ulMax kept packets, oldest first,
 * into *pvecOut (appended). Returns how many were moved. Every call (ulMax
 * 0 too) marks the mixer read, making it when it does not exist yet. */
size_t DRV_SDTapTake(uint64_t u64MixerId, std::vector<DRV_SD_PACKET_S> *pvecOut, size_t ulMax);
/* Opens the mixer's UDP stream-in pair (RTP on u16Port, RTCP one above),
 * creating the mixer when unknown. 0; 102 (port 0 or 65535); 100 (bind);
 * 112 (already open). */
uint32_t DRV_SDMixerOpenUdp(uint64_t u64MixerId, uint16_t u16Port);
/* Stops reading and removes the mixer (a handed-over socket stays until
 * 0x1303). 0 or 108. */
uint32_t DRV_SDMixerDelete(uint64_t u64MixerId);

/* ---- Driver sockets ---- */

/* Hook for RTSP text found on a handed-over socket; runs on the driver's
 * reader thread and must not block (queue the text). False: it takes no
 * more text from this socket, and the driver stops reading it and shuts
 * it down (the camera sees the end; 0x1303 still closes it). One hook for
 * the process; nullptr removes it. */
typedef bool (*DRV_SD_TEXT_PF)(int32_t s32Fd, const char *pcText, size_t ulLen, void *pvArg);
void DRV_SDSetTextHook(DRV_SD_TEXT_PF pfnHook, void *pvArg);
/* The same for sockets accepted with 4874 (the RTSP server's own queue):
 * texts of a handed-over client socket go here, never to the camera
 * side's hook. */
void DRV_SDSetServerTextHook(DRV_SD_TEXT_PF pfnHook, void *pvArg);
/* Frames a client sent on a handed-over RTSP server socket: back-channel
 * RTP given to the talk's audio node, and every other frame. False when
 * the socket is not one of 4874. */
bool DRV_SDServerSocketStats(int32_t s32Fd, uint64_t *pu64Fed, uint64_t *pu64Other);

/* Hook that sees every video RTP packet a mixer takes, besides the tap
 * (the picture grabs keep the newest key frame from it). Runs under the
 * stream table's lock: it must not block nor call the stream functions.
 * One hook for the process; nullptr removes it. */
typedef void (*DRV_SD_VIDEO_PF)(uint64_t u64MixerId, const uint8_t *pu8Data, size_t ulLen);
void DRV_SDSetVideoHook(DRV_SD_VIDEO_PF pfnHook);

/* Writes the whole buffer to a socket opened by 0x1302, under its write
 * lock, waiting up to 3 s at a time for room. 0; 102 (unknown socket); 100
 * (write failed); 112 (a text of DRV_SDSocketSendNow is part-written:
 * nothing written). */
uint32_t DRV_SDSocketWrite(int32_t s32Fd, const void *pvData, size_t ulLen);
/* Writes what the socket takes now of the buffer, never waiting (neither
 * for room nor for another writer: then nothing is written); *pulSent
 * tells how much. While the caller's bytes are left part-written, the
 * driver's own writers hold back so a text is never split: the caller
 * sends the rest, and nothing else, next. 0; 102 (unknown socket or no
 * pulSent); 100 (the connection is broken). */
uint32_t DRV_SDSocketSendNow(int32_t s32Fd, const void *pvData, size_t ulLen, size_t *pulSent);
/* Shuts a socket opened by 0x1302 down both ways (a camera that misbehaves
 * is dropped): the driver's reader ends as at the camera's close; the
 * socket stays until 0x1303. 0 or 102. */
uint32_t DRV_SDSocketShut(int32_t s32Fd);

/* "sdstreams": one line per mixer with its counters. */
std::string DRV_SDStreamsText();

/* Tests: closes every driver socket, removes every mixer and forgets the
 * audio outputs' state. */
void DRV_SDResetAll();

/* ---- Stream nodes of the live road ----
 *
 * A node is keyed by (mixer id, node id text) and attached to its mixer.
 * Kinds (offset 136): 0x80000001 a network stream-in node, whose SETUP
 * opens the mixer's UDP stream-in pair on 127.0.0.1 (an even port, RTCP
 * one above) and returns it at 116; 0x40000001 (also with 0x10 or 0x20
 * set) a network out; anything else a local node, which is only recorded
 * (no picture on a PC).
 *
 * Outs: SETUP draws a random 16-byte token into bytes 148-163 (byte 164
 * is 0). After START every packet the mixer takes (from its UDP pair or
 * from the camera connection handed over for it) is copied to the out by
 * its transport (offset 80):
 *   0 RTP over UDP to the remote address at 84 (RTCP to its port + 1); a
 *     multicast remote is sent with TTL 1;
 *   1 the client's media connection handed over with 4877: the client
 *     writes the out's 16 token bytes first, the driver pairs the
 *     connection with the out holding that token and then writes RTP in
 *     '$' frames (channel 0 video RTP, 1 video RTCP, 2 audio RTP, 3 audio
 *     RTCP);
 *   2 the same framing on the socket descriptor at 144 (the RTSP server's
 *     connection; the driver writes it and never closes it).
 * A started out whose payload type (166) is non-zero gets the video RTP
 * payload type rewritten to it. A UDP out that starts, and a transport 1
 * out when its connection pairs, gets the mixer's newest group of
 * pictures (its newest key frame and every video packet since, while their
 * batches stay within the board's "sd_key_cache_bytes", default 1 MiB)
 * and the stream on from there: its sequence numbers run on without a gap.
 * A mixer keeps the group only while it has client outs (set up or
 * started), the key frame alone otherwise; an out that starts with the
 * key frame alone (or while the group is beyond the bound) gets it, then
 * its video from the next key frame, renumbered so that the sequence
 * numbers still run on (while the camera's SSRC stays). A UDP out takes
 * the group, and the live packets behind it until it has caught up,
 * paced: one owed packet for every live packet that comes, and 500 a
 * second more by the platform clock at the host's pace (8 at most at once,
 * its first at the start), so that a receiver keeping a host's default
 * socket buffer loses none. What a UDP out's socket refuses is counted for
 * the mixer (DRV_SD_MIXER_STATS_S u64Refused, "sdstreams").
 *
 * A camera that sends MPEG-2 program stream over RTP (a GB/T 28181
 * camera's, told by a pack header at a video payload's start) is no
 * stream a client reads: from its first pack header on, the mixer's video
 * is rebuilt into access units (drv_ps_depack.h) and the outs get the
 * codec's own RTP instead of the camera's packets (H.264 by RFC 6184,
 * H.265 by RFC 7798, as playback packs it; 90 kHz stamps of the camera,
 * one SSRC per mixer, the payload type given with 4870 or else 96), from
 * the mixer's first key frame on; a key frame without its parameter sets
 * gets the newest ones seen. The camera's video RTCP is not copied.
 *
 * A GB/T 28181 out (180 = 1) sends no camera packets: it rebuilds the
 * video access units, packs each as MPEG-2 program stream and sends that
 * as RTP (drv_ps.h), from the first key frame on, with the SSRC at 184 (0:
 * the word at 108 unless it is 0xFFFFFFFF, else one the board draws).
 * Transport 0 sends UDP to the remote address; transport 1 uses TCP with
 * RFC 4571 framing: link mode (104) 1 listens on a free port, returned at
 * 116, for the platform to connect (passive); any other link mode connects
 * to the remote address (active). A broken TCP connection ends the out as
 * a closed connection does.
 *
 * EV_MEDIA_SD_INFORM (event major 3, minor 8; 80 bytes: mixer id at 0,
 * node id text at 8, 32-bit code at 72, 32-bit local node code at 76) is
 * raised, through the module handle given to DRV_SDSetInformSender, when
 * a started stream-in node's mixer takes no packet for 10 s of platform
 * time, when an out's connection closes, or on DRV_SDInformRaise. */
enum DRV_SD_NODE_CMD_E : uint32_t {
    DRV_SD_SETUP_NODE = 4864,     /* DRV_SD_NODE_S */
    DRV_SD_START_NODE = 4865,     /* DRV_SD_NODE_S */
    DRV_SD_RELEASE_NODE = 4869,   /* DRV_SD_NODE_S (mixer id and node id read) */
    DRV_SD_SET_MEDIA_INFO = 4870, /* DRV_SD_MEDIA_INFO_S */
    DRV_SD_RESET_PAYLOAD = 4876,  /* DRV_SD_NODE_S (mixer id, node id, 166) */
    DRV_SD_HANDOVER_SOCK = 4877,  /* DRV_SD_HANDOVER_S */
};

#define DRV_SD_NODE_KIND_NET_IN 0x80000001u
#define DRV_SD_NODE_KIND_NET_OUT 0x40000001u
#define DRV_SD_TOKEN_LEN 16

/* 196 bytes; ports in network order in the two address bytes after the
 * family. */
struct __attribute__((packed)) DRV_SD_NODE_S {
    uint64_t u64MixerId;     /*   0 */
    uint32_t u32One;         /*   8 1 */
    char szNodeId[64];       /*  12 decimal text */
    uint32_t u32StreamMode;  /*  76 196 for local nodes */
    uint32_t u32Transport;   /*  80 */
    BP_ADDR_S stRemote;      /*  84 */
    uint32_t u32LinkMode;    /* 104 */
    uint32_t au32OutParam[2]; /* 108 */
    BP_ADDR_S stLocal;       /* 116 local address, or local node code in the first word */
    uint32_t u32Kind;        /* 136 */
    uint32_t u32NatMode;     /* 140 */
    int32_t s32Sock;         /* 144 transport 2: the RTSP socket; else -1 */
    uint8_t au8Drv[17];      /* 148 out: token (outs), zero otherwise */
    uint8_t u8Pad;           /* 165 */
    uint8_t u8VideoPt;       /* 166 */
    uint8_t u8AudioPt;       /* 167 */
    uint16_t au16Word[2];    /* 168 */
    uint32_t u32Word172;     /* 172 */
    uint8_t au8Word176[4];   /* 176 byte 176: 1 slot board */
    uint32_t u32GbMark;      /* 180 1: GB/T 28181 out */
    uint32_t u32GbSsrc;      /* 184 GB/T 28181 out: the SSRC (the y= value) */
    uint8_t au8Reserved[8];  /* 188 */
};
static_assert(sizeof(DRV_SD_NODE_S) == 196);
static_assert(offsetof(DRV_SD_NODE_S, stLocal) == 116);
static_assert(offsetof(DRV_SD_NODE_S, au8Drv) == 148);
static_assert(offsetof(DRV_SD_NODE_S, u8VideoPt) == 166);
static_assert(offsetof(DRV_SD_NODE_S, u32GbMark) == 180);
static_assert(offsetof(DRV_SD_NODE_S, u32GbSsrc) == 184);

/* 4870, 2068 bytes. */
struct __attribute__((packed)) DRV_SD_MEDIA_INFO_S {
    uint64_t u64MixerId;     /*    0 */
    uint8_t au8ParamA[1024]; /*    8 */
    uint8_t au8ParamB[1024]; /* 1032 */
    uint32_t u32LenA;        /* 2056 */
    uint32_t u32LenB;        /* 2060 */
    uint8_t u8VideoPt;       /* 2064 */
    uint8_t au8Pad[3];       /* 2065 */
};
static_assert(sizeof(DRV_SD_MEDIA_INFO_S) == 2068);

/* 4877, 4 bytes: the driver owns the descriptor from then on (also when
 * no out claims it: it is closed). */
struct __attribute__((packed)) DRV_SD_HANDOVER_S {
    int32_t s32Sock; /* 0 */
};
static_assert(sizeof(DRV_SD_HANDOVER_S) == 4);

#define EV_MEDIA_SD_INFORM_MAJOR 3u
#define EV_MEDIA_SD_INFORM 0x8u
#define DRV_SD_SILENCE_MS 10000u

/* 80-byte data of EV_MEDIA_SD_INFORM. */
struct __attribute__((packed)) DRV_SD_INFORM_S {
    uint64_t u64MixerId;   /*  0 */
    char szNodeId[64];     /*  8 */
    uint32_t u32Code;      /* 72 0 source silent or connection closed */
    uint32_t u32LocalCode; /* 76 stream id, top byte (79) the stream kind: a network
                            * node's notice carries the local node code of its
                            * mixer's stream when it has one, else its own word */
};
static_assert(sizeof(DRV_SD_INFORM_S) == 80);

/* ---- Audio stream nodes (talks) ----
 *
 * A node block with byte 165 = 1 and the word 172 = 2 is an audio node.
 * Its two link masks decide its role in its mixer:
 *   168 (feed): packets the node gets are put into the mixer's audio slot
 *       tagged with this mask (0: the node feeds nothing);
 *   170 (take): the node sends on every audio packet of the mixer whose
 *       tag shares a bit with this mask (0: the node sends nothing).
 * Audio a camera connection brings into the mixer is tagged with the feed
 * mask of the mixer's camera audio-input node (kind 0x80000001), or with
 * every bit when there is none. A node never hears its own tag unless its
 * take mask names it, so one mixer carries both directions of a talk.
 *
 * Network audio nodes (bit 0 of the kind at 136 set) bind a UDP socket on
 * 127.0.0.1 and return it at 116; they receive there (feed) and send from
 * there (take) to the remote address at 84, or, with transport 2, in '$'
 * frames (channel 2) on the socket at 144. A remote port 0 sends nothing.
 * A network node of kind 0x40000001 without link mode (104 = 0) is a
 * camera's audio output: what it takes also goes, interleaved on the audio
 * channel, on the ONVIF back-channel socket handed over for its mixer
 * (0x1302 with DRV_SD_CONN_FLAG_BACKCHL), replacing the encoder's tone
 * from the first packet on; the packets are renumbered (sequence, time
 * stamp, SSRC) to go on from the tone as one stream.
 *
 * Local audio nodes carry a device code (kind << 24 | index) at 116:
 *   11 line output n+1: what it takes is written, RTP payload only, to the
 *      WAV file DRV_AudioLineOutPath(n+1) (G.711 u-law, 8000 Hz, mono),
 *      truncated at the node's SETUP; its header always counts the samples
 *      written so far;
 *   10 line input n+1, 9 audio input n+1: from START to RELEASE the node
 *      feeds its mixer, every 20 ms of wall time, 160 samples of the WAV
 *      file named by the board key line_in<n+1>_wav (audio_in<n+1>_wav),
 *      a rooted path to a u-law 8000 Hz mono WAV, played over and over as
 *      RTP (payload type 0); no key or another kind of file: silence.
 * Audio nodes raise no silence notice. */
/* The WAV file that line output n (from 1) writes. */
std::string DRV_AudioLineOutPath(uint32_t u32Number);

/* DRV_MediaIf: the recorder's audio outputs (HDMI and the line output,
 * named by the driver codes the client gives) and the first line input.
 * Each output keeps its gain, enable and bound source; 254 detaches. */
#define DRV_AUDIO_OUT_GAIN 4099u   /* 12 bytes: u32 output, u8 0, u8 gain, u16 0, u32 0 */
#define DRV_AUDIO_OUT_ENABLE 4100u /* 8 bytes: u32 output, u32 enable (0 or 1) */
#define DRV_AUDIO_OUT_BIND 4101u   /* 12 bytes: u32 output, u32 0, u32 source */
#define DRV_AUDIO_IN_GAIN 4104u    /* 16 bytes: u32 0x0A000000, u32 0, u8 gain, 3 x 0, u8 10, 3 x 0 */
#define DRV_AUDIO_DETACHED 254u
struct DRV_AUDIO_OUT_STATE_S {
    uint8_t u8Gain = 0;
    uint32_t u32Enable = 0;
    uint32_t u32Source = DRV_AUDIO_DETACHED;
};
/* An output's state: false when no command named it yet. */
bool DRV_AudioOutGet(uint32_t u32Output, DRV_AUDIO_OUT_STATE_S *pstState);
/* The first line input's gain (0 until set). */
uint8_t DRV_AudioInGain();

/* One node as the driver holds it (tests, "sdnodes"). */
struct DRV_SD_NODE_INFO_S {
    uint64_t u64MixerId;
    std::string strNodeId;
    uint32_t u32Kind;
    uint32_t u32Transport;
    bool bStarted;
    bool bPaired;        /* transport 1: a connection is paired */
    uint8_t u8VideoPt;
    uint64_t u64Sent;    /* packets copied to the out */
    uint32_t u32Owed;    /* packets a UDP out owes now (the start's group, then live behind it) */
};

/* DRV_MediaProc: a local display decoder bound to a local node (recorded
 * only: a PC shows no picture). 8 bytes {decoder id, local node code}. */
#define DRV_MEDIA_BIND_DEC 4617u
#define DRV_MEDIA_UNBIND_DEC 4618u
/* DRV_MediaProc 4635: the description of a local node's stream, from the
 * parameter sets and payload type its mixer was given with 4870 (a
 * program-stream camera's: those of the rebuilt stream, the parameter sets
 * from its key frames, once one came). PC
 * layout: the two buffer fields hold real pointers (8 bytes), so the
 * fields behind them sit later than on the board; the caller fills the
 * node code, the word 68 and the two pointers (1024 bytes each). 0; 102
 * (short block, no buffer); 108 (no such local node, or no description
 * yet). */
#define DRV_MEDIA_DESCRIBE 4635u
struct __attribute__((packed)) DRV_MEDIA_DESCRIBE_S {
    uint32_t u32NodeCode;    /*  0 in */
    uint32_t u32Size;        /*  4 in: 68 */
    uint8_t au8Reserved[8];  /*  8 */
    uint32_t u32VideoEncode; /* 16 out: 2 H.264, 3 H.265 */
    uint32_t u32Pad;         /* 20 */
    uint8_t *pu8ParamA;      /* 24 in: 1024 bytes */
    uint8_t *pu8ParamB;      /* 32 in: 1024 bytes */
    uint32_t u32LenA;        /* 40 out */
    uint32_t u32LenB;        /* 44 out */
    uint32_t u32VideoClock;  /* 48 out */
    uint8_t u8VideoPt;       /* 52 out */
    uint8_t u8FrameRate;     /* 53 out */
    uint8_t u8PacketMode;    /* 54 out */
    uint8_t u8AudioPt;       /* 55 out: 0 no audio */
    uint32_t u32AudioEncode; /* 56 out */
    uint32_t u32AudioClock;  /* 60 out */
};
static_assert(sizeof(DRV_MEDIA_DESCRIBE_S) == 64);
static_assert(offsetof(DRV_MEDIA_DESCRIBE_S, pu8ParamA) == 24);

/* Decoder id -> local node code of the bindings now in force. */
std::vector<std::pair<uint32_t, uint32_t>> DRV_MediaBindings();

/* The module whose handle raises EV_MEDIA_SD_INFORM (0: none). */
void DRV_SDSetInformSender(uint32_t hMod);
/* Raises EV_MEDIA_SD_INFORM for a node now (tests). 0 or 108. */
uint32_t DRV_SDInformRaise(uint64_t u64MixerId, const char *pszNodeId, uint32_t u32Code);
/* Parameter sets last given to a mixer with 4870: false when none. */
bool DRV_SDMixerGetMediaInfo(uint64_t u64MixerId, DRV_SD_MEDIA_INFO_S *pstInfo);
std::vector<DRV_SD_NODE_INFO_S> DRV_SDNodeList();

/* ---- Capabilities (board profile) ---- */

/* DEV_GET_AUDIO_TALK_CAP, 8 bytes. */
struct __attribute__((packed)) DRV_AUDIO_TALK_CAP_S {
    uint16_t u16Reserved0;   /* 0 */
    uint16_t u16FormatBits;  /* 2: bit i -> gu8DrvDevAencFrmtTbl[i] (i < 7) */
    uint16_t u16RateBits;    /* 4: bit j -> gu8DrvDevAudSamplingTbl[j] (j < 9) */
    uint16_t u16Reserved1;   /* 6 */
};
static_assert(sizeof(DRV_AUDIO_TALK_CAP_S) == 8);

/* Audio formats by capability bit: 1 G.711 A-law (payload type 8),
 * 2 G.711 u-law (payload type 0), then G.726, AAC, G.722, ADPCM, PCM. */
extern const uint8_t gu8DrvDevAencFrmtTbl[7];
/* Sampling enumeration by capability bit: 0 8000 Hz, 1 16000, 2 22050,
 * 3 24000, 4 32000, 5 44100, 6 48000, 7 96000, 8 11025. */
extern const uint8_t gu8DrvDevAudSamplingTbl[9];

/* Talk capability from the board keys talk_audio_formats [0x3] and
 * talk_audio_rates [0x1]. 0; 101. */
uint32_t DEV_GET_AUDIO_TALK_CAP(DRV_AUDIO_TALK_CAP_S *pstCap);
/* Picture-size bit sets of the encoders (main_venc_sizes [0xFF],
 * aux_venc_sizes [0x0F]) and decodable codecs (vdec_codecs [0x6]: bit 1
 * H.264, bit 2 H.265). */
uint32_t DEV_GetMainVencPicSizeSet();
uint32_t DEV_GetAuxVencPicSizeSet();
uint32_t DEV_GetVdecCodecSet();
/* Minimum picture capture gap in ms (snap_min_gap_ms [1000]); whether
 * pictures can be captured at all: DRV_DevSupportSnap (drv_vcap.h). */
uint32_t DRV_BOARD_GetMinSnapGap();

#endif
