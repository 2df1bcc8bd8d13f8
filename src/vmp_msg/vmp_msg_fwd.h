/*
 * Forwarding to remote devices: any command that reaches "fwd" carries IE
 * 855 naming the remote device; the rest of the request travels unchanged.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_FWD_H
#define NVR_VMP_MSG_VMP_MSG_FWD_H

#include "src/vmp_msg/vmp_msg.h"

/* Body of IE 855 (VMP_IE_FWD_BASIC_INFO): where the request goes. */
struct __attribute__((packed)) FWD_BASIC_INFO_S {
    BP_ADDR_S stDstAddr;      /*  0 only the IPv4 address (bytes 4-7, network order) is used */
    uint16_t u16DstPort;      /* 20 host byte order */
    uint8_t u8ConnectType;    /* 22 0 TCP, 1 UDP */
    uint8_t au8Reserved[5];   /* 23 */
};
static_assert(sizeof(FWD_BASIC_INFO_S) == 28);

/* Any command that reaches "fwd": request IE 855, no response IE (the
 * response is the relayed answer). The other IEs of the request are not
 * decoded; they travel unchanged inside the forwarded message. */
struct VMP_FWD_DATA_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<FWD_BASIC_INFO_S> stFwdInfo;
};
VMP_MSG_DECL(VMP_CreateFwdDataInnerMsg, VMP_FWD_DATA_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_FWD(X) X(VMP_CreateFwdDataInnerMsg)

#endif
