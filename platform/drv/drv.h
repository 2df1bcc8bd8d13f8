/*
 * The media driver as this process sees it: a board answered from the board
 * profile (platform/sys/sys_board.h), with the behaviour the process relies
 * on and a trace of every control call for tests.
 *
 * Control calls take a command code and a parameter block with its length;
 * the block carries input and receives output in place. Results:
 *   0    done
 *   102  block missing or shorter than the command's layout, or a value in
 *        it out of range
 *   108  the asked-for item does not exist (manufacturing key)
 *   112  the board profile holds a malformed value for the item
 *   113  command not supported by this board
 *   or the code a test forced with DRV_FaultSet.
 * A failed call leaves the block as it was. Every function is thread-safe
 * and may be called from any context; calls work before DRV_Init too.
 */
#ifndef NVR_PLATFORM_DRV_DRV_H
#define NVR_PLATFORM_DRV_DRV_H

#include <cstdint>
#include <string>
#include <vector>

/* ---- Command codes ---- */

/* DRV_SysCtl */
enum DRV_SYS_CMD_E : uint32_t {
    DRV_SYS_GET_BASIC_INFO = 5130, /* 0x140A serial number, DRV_SYS_BASIC_INFO_S */
    DRV_SYS_GET_MFG_INFO = 5133,   /* 0x140D manufacturing value by key, DRV_SYS_MFG_INFO_S */
    DRV_SYS_GET_VERSION_A = 5122,  /* 0x1402 device version text A, DRV_SYS_TEXT_S */
    DRV_SYS_GET_VERSION_B = 5125,  /* 0x1405 device version text B, DRV_SYS_TEXT_S */
};

/* DRV_PerpCtl */
enum DRV_PERP_CMD_E : uint32_t {
    DRV_ETH_GET_MAC_ADDRESS = 5636, /* 0x1604 MAC of an interface, DRV_ETH_MAC_S */
    DRV_ETH_GET_IP_ADDRESS = 5639,  /* 0x1607 address of an interface, DRV_ETH_IP_S */
    DRV_PERP_SET_LED = 5654,        /* 0x1616 front-panel LED, DRV_LED_S */
    DRV_PERP_SET_BUZZER = 5655,     /* 0x1617 buzzer, DRV_BUZZER_S */
    DRV_PERP_SET_PANEL_LOCK = 5665, /* 0x1621 front-panel key lock, DRV_PANEL_LOCK_S */
};
/* DRV_DiskCtl: the firmware staging area (drv_fw.cpp). */
enum DRV_DISK_CMD_E : uint32_t {
    DRV_DISK_FW_OPEN = 5417,  /* 0x1529 open (empty) the area, DRV_FW_AREA_S */
    DRV_DISK_FW_READ = 5418,  /* 0x152A read staged bytes, DRV_FW_READ_S */
    DRV_DISK_FW_WRITE = 5419, /* 0x152B append bytes, DRV_FW_WRITE_S */
    DRV_DISK_FW_CLOSE = 5420, /* 0x152C close the area, DRV_FW_AREA_S */
};

/* DRV_MediaIf */
enum DRV_MEDIAIF_CMD_E : uint32_t {
    DRV_MEDIA_GET_READY = 0x1015, /* readiness, DRV_MEDIA_READY_S */
};

/* ---- Parameter blocks (byte offsets in the comments) ---- */

/* DRV_SYS_GET_BASIC_INFO, 36 bytes. */
struct __attribute__((packed)) DRV_SYS_BASIC_INFO_S {
    uint32_t u32Reserved; /* 0: zero */
    char szSerialNo[32];  /* 4: out, NUL-terminated (31 characters kept) */
};
static_assert(sizeof(DRV_SYS_BASIC_INFO_S) == 36);

/* DRV_SYS_GET_MFG_INFO, 320 bytes. Keys in use: "VENDOR_NAME",
 * "REGION_CODE", "CUSTOMER_CODE". */
struct __attribute__((packed)) DRV_SYS_MFG_INFO_S {
    char szKey[64];    /* 0: in, NUL-terminated, not empty */
    char szValue[256]; /* 64: out, NUL-terminated (255 characters kept) */
};
static_assert(sizeof(DRV_SYS_MFG_INFO_S) == 320);

/* Interface kinds of the NIC blocks. */
#define DRV_ETH_KIND_NIC 0
#define DRV_ETH_KIND_BOND 1

/* DRV_ETH_GET_MAC_ADDRESS, 12 bytes. */
struct __attribute__((packed)) DRV_ETH_MAC_S {
    uint8_t u8Reserved; /* 0: zero */
    uint8_t u8NicIdx;   /* 1: in, interface index from 0 */
    uint8_t au8Mac[6];  /* 2: out */
    uint32_t u32Kind;   /* 8: in, DRV_ETH_KIND_* */
};
static_assert(sizeof(DRV_ETH_MAC_S) == 12);

/* DRV_ETH_GET_IP_ADDRESS, 60 bytes. Addresses in network byte order. */
struct __attribute__((packed)) DRV_ETH_IP_S {
    uint8_t u8Reserved0;      /* 0: zero */
    uint8_t u8NicIdx;         /* 1: in, interface index from 0 */
    uint8_t au8Reserved1[2];  /* 2: zero */
    uint8_t u8Ipv6;           /* 4: in, 0 IPv4, 1 IPv6 */
    uint8_t au8Reserved2[3];  /* 5: zero */
    uint8_t au8Addr[16];      /* 8: out, address (IPv4 in the first 4) */
    uint16_t u16Prefix;       /* 24: out, prefix length (IPv4: bits of the mask) */
    uint8_t au8Reserved3[2];  /* 26 */
    uint8_t au8Gateway[16];   /* 28: out, gateway (IPv4 in the first 4) */
    uint8_t au8Mask[4];       /* 44: out, IPv4 netmask */
    uint8_t au8Reserved4[8];  /* 48 */
    uint32_t u32Kind;         /* 56: in, DRV_ETH_KIND_* */
};
static_assert(sizeof(DRV_ETH_IP_S) == 60);

/* LED ids of DRV_PERP_SET_LED (0 .. DRV_LED_MAX - 1). */
#define DRV_LED_ALARM 4
#define DRV_LED_CLOUD 7
#define DRV_LED_MAX 32

/* DRV_PERP_SET_LED, 16 bytes. */
struct __attribute__((packed)) DRV_LED_S {
    uint32_t u32LedId;     /* 0: in, DRV_LED_* */
    uint32_t u32Reserved1; /* 4: zero */
    uint32_t u32State;     /* 8: in, 1 on, 0 off */
    uint32_t u32Reserved2; /* 12: zero */
};
static_assert(sizeof(DRV_LED_S) == 16);

#define DRV_BUZZER_OP_START 0
#define DRV_BUZZER_OP_STOP 1
#define DRV_BUZZER_FOREVER 0xFFFFFFFFu

/* DRV_PERP_SET_BUZZER, 20 bytes. Start {0, 0, count, 100, 100}; stop
 * {0, 1, 0, 0, 0}. */
struct __attribute__((packed)) DRV_BUZZER_S {
    uint32_t u32Reserved; /* 0: zero */
    uint32_t u32Op;       /* 4: in, DRV_BUZZER_OP_* */
    uint32_t u32Count;    /* 8: in, beeps; DRV_BUZZER_FOREVER until stopped */
    uint32_t u32OnMs;     /* 12: in, length of one beep */
    uint32_t u32OffMs;    /* 16: in, pause after it */
};
static_assert(sizeof(DRV_BUZZER_S) == 20);

/* DRV_MEDIA_GET_READY, 4 bytes. */
struct __attribute__((packed)) DRV_MEDIA_READY_S {
    uint32_t u32Ready; /* 0: out, non-zero when the driver is ready */
};
static_assert(sizeof(DRV_MEDIA_READY_S) == 4);

/* DRV_SYS_GET_VERSION_A / _B, 16 bytes: the text goes to a caller's buffer
 * (64-bit safe: the address travels as 64 bits). */
struct __attribute__((packed)) DRV_SYS_TEXT_S {
    uint32_t u32Reserved; /* 0: zero */
    uint32_t u32Size;     /* 4: in, buffer size (at least 1); the text is cut to size - 1 */
    uint64_t u64Buf;      /* 8: in, address of the caller's buffer */
};
static_assert(sizeof(DRV_SYS_TEXT_S) == 16);
/* DRV_PERP_SET_PANEL_LOCK, 4 bytes. */
struct __attribute__((packed)) DRV_PANEL_LOCK_S {
    uint32_t u32Lock; /* 0: in, 1 locked, 0 unlocked */
};
static_assert(sizeof(DRV_PANEL_LOCK_S) == 4);
/* Area type of the camera firmware staging area. */
#define DRV_FW_AREA_IPC 65u
/* DRV_DISK_FW_OPEN / _CLOSE, 8 bytes. One area is open at a time: a second
 * open answers 115. Open empties the staged file; close keeps it. */
struct __attribute__((packed)) DRV_FW_AREA_S {
    uint32_t u32Handle;   /* 0: out of open, in to close */
    uint32_t u32AreaType; /* 4: in, DRV_FW_AREA_IPC */
};
static_assert(sizeof(DRV_FW_AREA_S) == 8);
/* DRV_DISK_FW_WRITE, 16 bytes: appends u32Len bytes from u64Data. Beyond
 * the profile's fw_stage_max the write is refused (102) and nothing is
 * written. */
struct __attribute__((packed)) DRV_FW_WRITE_S {
    uint32_t u32Handle; /* 0: in, the open area */
    uint32_t u32Len;    /* 4: in */
    uint64_t u64Data;   /* 8: in, address of the bytes */
};
static_assert(sizeof(DRV_FW_WRITE_S) == 16);
/* DRV_DISK_FW_READ, 24 bytes: reads the staged image (open or closed) from
 * an offset; u32Len comes back as the bytes read (0 at the end). */
struct __attribute__((packed)) DRV_FW_READ_S {
    uint32_t u32Reserved; /* 0: zero */
    uint32_t u32Len;      /* 4: in buffer size, out bytes read */
    uint64_t u64Buf;      /* 8: in */
    uint64_t u64Offset;   /* 16: in */
};
static_assert(sizeof(DRV_FW_READ_S) == 24);

/* DRV_MediaProc: video-loss state of a local channel (index from 0). The
 * simulated board reports loss only for channels a test marked with
 * DRV_VideoLossSet; an index beyond the analog channels is 102. */
#define DRV_MEDIA_GET_VIDEO_LOSS 0x1212u
/* OSD regions (4627 time, 4628 name and text, 4630 hide): DRV_OSD_REGION_S
 * in drv_osd.h, 100 bytes (the 32-byte head, then u32 text size 64 and the
 * 64-byte text for the name and text kinds). */
struct __attribute__((packed)) DRV_VIDEO_LOSS_S {
    uint32_t u32ChlIdx; /* 0: in */
    uint32_t u32Lost;   /* 4: out, non-zero lost */
};
static_assert(sizeof(DRV_VIDEO_LOSS_S) == 8);

/* ---- Calls ---- */

/* Brings the board up: 0, or the profile's drv_init_fail code. Resets the
 * readiness count, the LEDs and the buzzer. */
uint32_t DRV_Init();

uint32_t DRV_SysCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen);
uint32_t DRV_PerpCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen);
uint32_t DRV_DiskCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen);
uint32_t DRV_SRCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen);
uint32_t DRV_VodCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen);
uint32_t DRV_SnapCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen);
uint32_t DRV_SDCtl(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen);
uint32_t DRV_MediaIf(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen);
uint32_t DRV_MediaProc(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen);
uint32_t DRV_SysMont(uint32_t u32Cmd, void *pParam, uint32_t u32ParamLen);
/* DRV_SysMont commands. 5936: two words, the second out: the CPU load in
 * percent (the simulated board answers what DRV_SysMontSetCpuLoad set). */
#define DRV_SYS_MONITOR_CPU 5936u
void DRV_SysMontSetCpuLoad(uint32_t u32Percent);

/* ---- Board counts (from the board profile; see sys_board.h for keys and
 * defaults) ---- */
uint32_t DEV_GET_ACHANN_NUM();       /* analog_channels */
uint32_t DEV_GET_DCHANN_NUM();       /* digital_channels */
uint32_t DEV_GET_THIRD_DCHANN_NUM(); /* third_digital_channels */
uint32_t DEV_GET_NIC_NUM();          /* nics */
uint32_t DEV_GET_DEV_BOND_NUM();     /* bonds */
uint32_t DEV_GET_SLOT_NUM();         /* slots */
uint32_t DEV_GET_SWITCH_NUM();       /* switch_ports (0: no switch) */
uint32_t DEV_GET_SWITCH_TYPE();      /* switch_type */
uint32_t DEV_GET_POE_NUM();          /* poe_ports */
uint32_t DEV_GET_ALARM_IN_NUM();     /* alarm_in */
uint32_t DEV_GET_ALARM_OUT_NUM();    /* alarm_out */
uint32_t DEV_GET_SERIAL_NUM();       /* serial_ports */
uint32_t DEV_GET_DISK_NUM();         /* disks */
/* The recorder's decoding of the cameras' extended (smart) encode modes:
 * bit 0 basic, bit 1 advanced (tolva_cap, default 3). */
uint32_t DEV_GET_TOLVA_CAP();
/* Recording gaps replenished from cameras at the same time (anr_channels,
 * default 4). */
uint32_t DEV_GET_ANR_CHAN_NUM();

/* ---- State of the simulated devices ---- */

/* Last state set for an LED (0 when never set or out of range). */
uint32_t DRV_LedGetState(uint32_t u32LedId);

struct DRV_BUZZER_STATE_S {
    bool bSounding;      /* started and neither stopped nor run out */
    uint32_t u32Count;   /* as last started */
    uint32_t u32OnMs;
    uint32_t u32OffMs;
    uint32_t u32Starts;  /* start commands since DRV_Init */
};
/* A counted start runs out after count x (on + off) ms of platform time. */
DRV_BUZZER_STATE_S DRV_BuzzerGetState();

/* Marks a local channel's video as lost or back (kept until DRV_Init). */
void DRV_VideoLossSet(uint32_t u32ChlIdx, bool bLost);

/* Front-panel key lock as last set (0 after DRV_Init). */
uint32_t DRV_PanelLockGet();
/* The staged image: rooted path of the staging file and its length. */
std::string DRV_FwStagePath();
uint64_t DRV_FwStageLen();
/* ---- Trace and fault injection (tests, maintenance) ---- */

struct DRV_TRACE_REC_S {
    std::string strFunc;          /* "DRV_PerpCtl", ..., "DRV_Init" */
    uint32_t u32Cmd;              /* 0 for DRV_Init */
    std::vector<uint8_t> vecIn;   /* the block as passed in */
    std::vector<uint8_t> vecOut;  /* the block as handed back */
    uint32_t u32Result;
};

/* The newest DRV_TRACE_MAX calls, oldest first (older ones are dropped so a
 * long-running process does not grow). */
#define DRV_TRACE_MAX 4096
std::vector<DRV_TRACE_REC_S> DRV_TraceGet();
void DRV_TraceClear();
/* The trace is on from the start; off, calls keep no copy of their blocks
 * and what was kept is dropped (a recorder that nothing reads the trace
 * of turns it off). */
void DRV_TraceSet(bool bOn);

/* Forces pszFunc ("DRV_SysCtl", ..., "DRV_Init") with u32Cmd to answer
 * u32Result without touching the block; u32Result 0 removes the fault, a
 * name that is no call of the driver is ignored. DRV_FaultClearAll removes
 * every fault. */
void DRV_FaultSet(const char *pszFunc, uint32_t u32Cmd, uint32_t u32Result);
void DRV_FaultClearAll();

#endif
