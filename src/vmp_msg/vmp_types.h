/*
 * Wire vocabulary of the VMP messages: the two IE bodies that nearly every
 * request carries, the IE types and command ids shared by several codec
 * families, the three ways sequence numbers are made, response status and
 * the reading of a header as it comes from a client socket.
 *
 * All bodies are little-endian packed structs, copied without byte-order
 * conversion (the board is little-endian).
 */
#ifndef NVR_VMP_MSG_VMP_TYPES_H
#define NVR_VMP_MSG_VMP_TYPES_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_types.h"

/* ---- Bodies of the shared IEs ---------------------------------------- */

/* IE 2: who asks. The first IE of nearly every client request; login id
 * 0xFFFFFFFF marks a request made inside the process. */
struct __attribute__((packed)) VMP_USER_LOG_INFO_S {
    char szUserName[20];  /*  0 NUL-padded */
    uint32_t u32LoginID;  /* 20 */
    BP_ADDR_S stUserAddr; /* 24 client address */
};
static_assert(sizeof(VMP_USER_LOG_INFO_S) == 44);

/* The user name of IE 2 as a string (a 20-character name has no NUL). */
inline std::string VMP_UserName(const VMP_USER_LOG_INFO_S &st)
{
    return std::string(st.szUserName, strnlen(st.szUserName, sizeof(st.szUserName)));
}

#define VMP_LOGIN_ID_INNER 0xFFFFFFFFu

/* IE 5 (and 7, 12): the object a request concerns. */
struct __attribute__((packed)) VMP_RES_CODE_S {
    uint8_t u8DevType;         /* 0 16 local, 17 IP camera side, 32 bond or virtual NIC */
    uint8_t u8DevIndex;        /* 1 0 in codes the core builds */
    uint8_t u8MappingChlIndex; /* 2 index within the type, from 1 */
    uint8_t u8Reserved;        /* 3 */
    uint8_t u8ResType;         /* 4 1 video, 3/4 line in/out, 5/6 audio in/out, 7/8 alarm in/out, 12 NIC ... */
    uint8_t u8SlotID;          /* 5 */
    uint8_t u8PortID;          /* 6 */
    uint8_t u8ChlID;           /* 7 global number from 1 */
};
static_assert(sizeof(VMP_RES_CODE_S) == 8);

/* IE 0. */
struct __attribute__((packed)) VMP_LOGIN_ACCOUNT_S {
    char szUserName[20]; /*  0 */
    char szPassword[64]; /* 20 */
};
static_assert(sizeof(VMP_LOGIN_ACCOUNT_S) == 84);

/* IE 1: an address with a port. */
struct __attribute__((packed)) VMP_SERVER_ADDR_S {
    BP_ADDR_S stAddr;       /*  0 */
    uint16_t u16Port;       /* 20 */
    uint8_t au8Reserved[2]; /* 22 */
};
static_assert(sizeof(VMP_SERVER_ADDR_S) == 24);

/* IE 4: a time span in seconds since 1970. */
struct __attribute__((packed)) VMP_TIME_RANGE_S {
    uint32_t u32Begin; /* 0 */
    uint32_t u32End;   /* 4 */
};
static_assert(sizeof(VMP_TIME_RANGE_S) == 8);

/* IE 6: a resource code and its name (the channel-name record). */
struct __attribute__((packed)) VMP_RES_NAME_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    char szName[64];          /* 8 NUL-terminated within the field */
};
static_assert(sizeof(VMP_RES_NAME_S) == 72);

/* IE 9: the section table of a schedule record: 8 days (Monday to Sunday,
 * then the holiday) of 8 sections, each start minute (12 bits), end minute
 * (12 bits) and section type (8 bits). */
struct __attribute__((packed)) VMP_PLAN_S {
    uint32_t au32Section[8][8]; /* 0 */
};
static_assert(sizeof(VMP_PLAN_S) == 256);

/* IE 501: where media flows. */
struct __attribute__((packed)) VMP_MEDIA_ADDR_S {
    uint8_t u8Kind;     /* 0 */
    uint8_t u8Reserved; /* 1 */
    uint16_t u16Port;   /* 2 */
    BP_ADDR_S stAddr;   /* 4 */
};
static_assert(sizeof(VMP_MEDIA_ADDR_S) == 24);

/* Any 4-byte word IE: 3 handle, 8 enable flag, 502 transport, 503 stream
 * index and their kin. */
struct __attribute__((packed)) VMP_U32_S {
    uint32_t u32Value; /* 0 */
};
static_assert(sizeof(VMP_U32_S) == 4);

/* IE 644: an alarm as notification 7 carries it. */
struct __attribute__((packed)) VMP_ALARM_TYPE_TIME_S {
    uint16_t u16AlarmType; /* 0 ALARM_TYPE_E */
    uint16_t u16LinkFlag;  /* 2 bit 0 recording, bit 1 snapshot */
    uint32_t u32Time;      /* 4 seconds */
    uint32_t u32Reserved;  /* 8 0 */
};
static_assert(sizeof(VMP_ALARM_TYPE_TIME_S) == 12);

/* IE 505 as notification 5 carries it. */
struct __attribute__((packed)) VMP_DEV_STATUS_S {
    uint32_t u32Status;   /* 0 100 channel online, 101 offline, 102, 103, 104 */
    uint32_t u32Reserved; /* 4 0 */
};
static_assert(sizeof(VMP_DEV_STATUS_S) == 8);

/* IE 812. */
struct __attribute__((packed)) VMP_REDUNDANCY_STOR_S {
    uint8_t u8IsRedundancyStorage; /* 0 */
    uint8_t au8Reserved[3];        /* 1 */
};
static_assert(sizeof(VMP_REDUNDANCY_STOR_S) == 4);

/* IE 5023: the new client message port in the second half-word. */
struct __attribute__((packed)) VMP_PORT_S {
    uint16_t u16Reserved; /* 0 ignored */
    uint16_t u16Port;     /* 2 */
};
static_assert(sizeof(VMP_PORT_S) == 4);

/* IE 5037: point-of-sale data stored with a recording. */
#define VMP_POS_DATA_MAX 8000u
struct __attribute__((packed)) VMP_POS_DATA_S {
    uint32_t u32DataLen;                /* 0 at most VMP_POS_DATA_MAX */
    uint8_t au8Data[VMP_POS_DATA_MAX]; /* 4 */
};
static_assert(sizeof(VMP_POS_DATA_S) == 8004);

/* A body whose fields this process does not read: carried as bytes. */
template <unsigned N>
struct __attribute__((packed)) VMP_BYTES_S {
    uint8_t au8[N];
};

/* ---- IE types shared by several message families --------------------- */

inline constexpr uint16_t VMP_IE_LOGIN_ACCOUNT = 0;     /* 84 VMP_LOGIN_ACCOUNT_S */
inline constexpr uint16_t VMP_IE_SERVER_ADDR = 1;       /* 24 VMP_SERVER_ADDR_S */
inline constexpr uint16_t VMP_IE_NET_ADDR = 1;          /* the same IE in the playback messages */
inline constexpr uint16_t VMP_IE_USER_LOG = 2;          /* 44 VMP_USER_LOG_INFO_S */
inline constexpr uint16_t VMP_IE_HANDLE = 3;            /* 4 task handle */
inline constexpr uint16_t VMP_IE_TIME_RANGE = 4;        /* 8 VMP_TIME_RANGE_S */
inline constexpr uint16_t VMP_IE_RES_CODE = 5;          /* 8 VMP_RES_CODE_S */
inline constexpr uint16_t VMP_IE_RES_NAME = 6;          /* 72 VMP_RES_NAME_S */
inline constexpr uint16_t VMP_IE_CHL_HEADER = 6;        /* the same IE in the channel messages */
inline constexpr uint16_t VMP_IE_EXTRA_RES_CODE = 7;    /* 8 a further object with the same settings */
inline constexpr uint16_t VMP_IE_COPY_TO_CHL = 7;       /* the same IE in the channel messages */
inline constexpr uint16_t VMP_IE_ENABLED = 8;           /* 4 enable flag */
inline constexpr uint16_t VMP_IE_PLAN = 9;              /* 256 VMP_PLAN_S */
inline constexpr uint16_t VMP_IE_MEDIA_ADDR = 501;      /* 24 VMP_MEDIA_ADDR_S */
inline constexpr uint16_t VMP_IE_TRANS_PROTOCOL = 502;  /* 4 transport */
inline constexpr uint16_t VMP_IE_STREAM_INDEX = 503;    /* 4 1 main, 2 sub, 3 third, 4 back-fill replay */
inline constexpr uint16_t VMP_IE_DEV_STATUS = 505;      /* 8 VMP_DEV_STATUS_S */
inline constexpr uint16_t VMP_IE_ALARM_TYPE_TIME = 644; /* 12 VMP_ALARM_TYPE_TIME_S */
inline constexpr uint16_t VMP_IE_REDUNDANCY_STOR = 812; /* 4 VMP_REDUNDANCY_STOR_S */
inline constexpr uint16_t VMP_IE_FWD_BASIC_INFO = 855;  /* 28 */
inline constexpr uint16_t VMP_IE_PORT = 5023;           /* 4 VMP_PORT_S */
inline constexpr uint16_t VMP_IE_POS_DATA = 5037;       /* 8004 VMP_POS_DATA_S */

/* ---- Command ids (u16Command) ----------------------------------------- */

inline constexpr uint16_t VMP_MSG_BIND_NOTIFY = 3;
inline constexpr uint16_t VMP_MSG_UNBIND_NOTIFY = 4;
inline constexpr uint16_t VMP_MSG_CHANGE_PORT = 10012;

/* ---- Sequence numbers -------------------------------------------------- */

#define VMP_SEQ_MASK 0x0FFFFFFFu

/* A request built inside the process: the sending module's 28-bit counter
 * with its module id in the top 4 bits. */
constexpr uint32_t VMP_SeqForModule(uint32_t u32Counter, uint32_t u32ModId)
{
    return (u32Counter & VMP_SEQ_MASK) | (u32ModId << 28);
}

/* A notification of the gateway to a client: its notification counter (one
 * step per copy sent) with the gateway's module id on top. */
constexpr uint32_t VMP_SeqGatewayNotify(uint32_t u32NotifyCounter, uint32_t u32GwModId)
{
    return VMP_SeqForModule(u32NotifyCounter, u32GwModId);
}

/* A client request passed on by the gateway: its own counter c, the low 4
 * bits of the client's number s in the top 4 bits (the response to the
 * client carries s again, which the gateway keeps). */
constexpr uint32_t VMP_SeqGatewayForward(uint32_t u32GwCounter, uint32_t u32ClientSeq)
{
    return (u32GwCounter & VMP_SEQ_MASK) | (u32ClientSeq << 28);
}

/* A counter shared by threads: each call returns the next value, 1 to
 * 0x0FFFFFFF, then 1 again (never 0). Lock-free; any thread may call. */
struct VMP_SEQ_COUNTER_S {
    std::atomic<uint32_t> u32Value{0};
};
uint32_t VMP_SeqNext(VMP_SEQ_COUNTER_S *pstCounter);

/* ---- Response status ---------------------------------------------------- */

/* u8Type 2 and status 0 for 0; else u8Type 3 and the code as status. The
 * header has 16 bits: a code above 65535 keeps its low 16 bits, as the
 * clients have always seen it. */
void VMP_SetRspStatus(BP_MSG_HEAD_S *pstRsp, uint32_t u32Code);
/* 0 for a successful response (type 2), else its status (112 when a failure
 * response carries status 0, so a failure never reads as success). */
uint32_t VMP_GetRspStatus(const BP_MSG_HEAD_S *pstRsp);

/* ---- Headers from a client socket ------------------------------------- */

/* Checks 36 header bytes as they came from a client and gives the body
 * length (u32ContentLength, byte-swapped when u8ByteOrder is non-zero).
 * 0; 101 for none; 102 when bytes 0 and 1 are not 0xBC. */
uint32_t VMP_ParseWireHead(const void *pvHead36, uint32_t *pu32BodyLen);

#endif
