/*
 * Forwarding connections ("TUCL"): TCP or UDP connections from this process
 * to remote devices, for a module that carries messages to them. A module
 * opens one connection per exchange, sends bytes on it, and collects what
 * comes back by calling BP_TUCL_HandleMsg for its group; that call hands
 * every byte received, in the order it came, to the data callback given at
 * connect, together with the control block of its connection.
 *
 * Groups: a connect naming group 0 (or a group that no longer exists)
 * starts a new group; a connect naming a live group joins it. A group
 * disappears with its last connection. Group and control block ids are
 * non-zero and not reused while in use.
 *
 * Waits on sockets (connect, a peer that takes no bytes) are bounded in real
 * time: they measure the network, not the recorder's clock.
 *
 * Every function is thread-safe.
 */
#ifndef NVR_PLATFORM_BP_TUCL_H
#define NVR_PLATFORM_BP_TUCL_H

#include "platform/bp/bp_types.h"

#define BP_TUCL_CONN_TCP 0u
#define BP_TUCL_CONN_UDP 1u
/* Longest wait for a TCP connection to be made. */
#define BP_TUCL_CONNECT_MS 3000u
/* A peer that takes no byte of a send for this long fails the send. */
#define BP_TUCL_SEND_STALL_MS 2000u
/* Most bytes handed to a data callback in one call. */
#define BP_TUCL_READ_MAX 65536u

struct BP_TUCL_CB_S;

/* Data of one read of a connection: the bytes are the platform's and valid
 * only during the call; pstCb is a copy of the connection's control block.
 * The result is the callback's own (the platform ignores it). */
typedef uint32_t (*BP_TUCL_DATA_PF)(uint8_t *pu8Data, uint32_t u32Len, BP_TUCL_CB_S *pstCb);

/* Control block of a connection. Zero it, then fill what the call reads. */
struct BP_TUCL_CB_S {
    uint16_t u16Reserved;      /* 0 */
    uint16_t u16RemotePort;    /* remote port, network byte order */
    uint8_t au8Reserved1[8];   /* 0 */
    uint32_t u32RemoteIp;      /* remote IPv4 address, network order */
    uint32_t u32CtrlBlockId;   /* the connection: set by BP_TUCL_Connect */
    uint32_t u32GroupId;       /* in: group to join, 0 for a new one; out: the group joined */
    uint32_t u32Attr;          /* 1 */
    uint32_t u32ConnType;      /* BP_TUCL_CONN_TCP or BP_TUCL_CONN_UDP */
    BP_TUCL_DATA_PF pfnData;   /* receives the connection's data */
    uint8_t au8Reserved2[12];  /* 0 */
};

/* What to send, and where. */
struct BP_TUCL_SEND_S {
    uint32_t u32GroupId;
    uint32_t u32CtrlBlockId;
    uint32_t u32DataLen;
    uint32_t au32Reserved[2]; /* 0 */
    const void *pData;
};

/* Opens a connection to u32RemoteIp:u16RemotePort of the given type, with
 * pfnData as its data callback, and puts it into the group named by
 * u32GroupId (see above). On success u32CtrlBlockId and u32GroupId are set.
 * A TCP connect waits at most BP_TUCL_CONNECT_MS. 0; 101 (no block or no
 * callback); 102 (address or port 0, unknown type); 100 (the socket could
 * not be made or the remote refused or did not answer in time). */
uint32_t BP_TUCL_Connect(BP_TUCL_CB_S *pstCb);

/* Sends u32DataLen bytes on the connection: on TCP all of them, on UDP as
 * one datagram. Sends of one connection do not interleave. 0; 101; 102
 * (length 0); 108 (no such connection in that group, or it was closed);
 * 100 (the peer is gone, took nothing for BP_TUCL_SEND_STALL_MS, or the
 * datagram is too long). */
uint32_t BP_TUCL_SendData(const BP_TUCL_SEND_S *pstSend);

/* Delivers, without waiting, what the connections of the group named by
 * pstCb->u32GroupId (the only field read) have received: each read goes to
 * its connection's callback, at most u32MaxReads reads per call. Calls are
 * serialised, so every connection's bytes reach its callback in order. A
 * callback may connect, send and close (no platform lock is held while it
 * runs) but must not call BP_TUCL_HandleMsg. A TCP connection whose peer
 * ended it delivers nothing more; it stays until it is closed. 0 (also when
 * nothing came); 101; 108 (no such group). */
uint32_t BP_TUCL_HandleMsg(uint32_t u32MaxReads, BP_TUCL_CB_S *pstCb);

/* Closes the connection named by u32CtrlBlockId and u32GroupId: the peer
 * sees the end at once, nothing more is delivered or sent on it, and the
 * group goes with its last connection. 0; 101; 108 (no such connection in
 * that group). */
uint32_t BP_TUCL_CloseConnect(BP_TUCL_CB_S *pstCb);

/* Connections open in the group, or in all groups for 0 (tests,
 * maintenance). */
uint32_t BP_TUCL_GetConnNum(uint32_t u32GroupId);

/* Tests: closes every connection and forgets every group. */
void BP_TUCL_ResetAll();

#endif
