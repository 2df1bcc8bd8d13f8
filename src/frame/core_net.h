/*
 * Network helpers every module uses: how the recorder's interfaces are set
 * up (configuration store and media driver), their names and addresses,
 * address conversions, MAC and IPv4 text checks, and ARP probing (address
 * conflicts towards cameras).
 *
 * Stateless: every function may be called from any thread and opens and
 * closes its own sockets. CORE_ArpPing and CORE_ArpExplore block for up to
 * their time-out (platform time); call them from handlers and worker
 * threads that may block that long.
 */
#ifndef NVR_FRAME_CORE_NET_H
#define NVR_FRAME_CORE_NET_H

#include <sys/socket.h>

#include <cstdint>

#include "platform/bp/bp_types.h"
#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_types.h"

/* ---- Configuration records read here ----
 * Declared with the layout these helpers rely on; the network module owns
 * them and lists their descriptors (NET_CfgDescs, src/net/net_cfg.h). */

#ifndef CFG_PPPOE_CMD
#define CFG_PPPOE_CMD 2u /* CFG_PPPOE_S, unkeyed */
#endif
#ifndef CFG_NETWORK_EX_CMD
#define CFG_NETWORK_EX_CMD 95u /* NET_NETWORK_EX_S, unkeyed */
#endif
#ifndef CFG_NIC_NAME_CMD
#define CFG_NIC_NAME_CMD 164u /* CFG_NIC_NAME_S, keyed by the NIC index byte */
#endif

enum NET_WORK_MODE_E : uint8_t {
    NET_WORK_MODE_SINGLE = 1,         /* every NIC has its own address */
    NET_WORK_MODE_LOAD_BALANCE = 2,   /* load-balancing bond */
    NET_WORK_MODE_FAULT_TOLERANT = 4, /* fault-tolerant bond */
};

/* Extended network settings (4 bytes). */
struct __attribute__((packed)) NET_NETWORK_EX_S {
    uint8_t u8WorkMode;       /* 0 NET_WORK_MODE_E */
    uint8_t u8DefaultNic;     /* 1 number (from 1) of the primary NIC: default route, DNS, PPPoE */
    uint8_t bSecondIpRemoved; /* 2 */
    uint8_t u8Reserved;       /* 3 */
};
static_assert(sizeof(NET_NETWORK_EX_S) == 4);

/* Interface name of a NIC (36 bytes). Read with the index set and every
 * other byte 0. */
struct __attribute__((packed)) CFG_NIC_NAME_S {
    uint8_t u8NicIdx;       /*  0 index from 0 (the key) */
    uint8_t u8AliasNum;     /*  1 */
    uint8_t au8Reserved[2]; /*  2 */
    char szName[32];        /*  4 "eth0" */
};
static_assert(sizeof(CFG_NIC_NAME_S) == 36);

/* PPPoE settings (132 bytes). */
struct __attribute__((packed)) CFG_PPPOE_S {
    uint8_t u8Reserved0;  /*  0 */
    uint8_t bEnable;      /*  1 1: PPPoE on */
    uint16_t u16Reserved; /*  2 */
    char szUserName[64];  /*  4 */
    char szPassword[64];  /* 68 */
};
static_assert(sizeof(CFG_PPPOE_S) == 132);


/* PPPoE link state file, written by the dial-up side. */
#define CORE_PPPOE_STATUS_FILE "/etc/ppp/pppoestatus"

/* Result codes of this file beyond the shared ones. */
#define CORE_E_NAME_ARG 111u      /* CORE_PackEthName: missing argument */
#define CORE_E_ARP_FAILED 50001u  /* the ARP probe could not be made */
#define CORE_E_ARP_CONFLICT 50700u /* the probed address answers from another host's MAC */

#define CORE_NIC_NAME_LEN 32u  /* interface name outputs of the configured names */
#define CORE_IF_NAME_LEN 8u    /* interface name outputs of the address searches */
#define CORE_IPV4_TEXT_LEN 16u /* outputs of CORE_GetPPPoEResult */
#define CORE_MAC_LEN 6u

/* ---- Work mode and NIC counts ---- */

/* Byte 0 of CFG_NETWORK_EX_CMD. 0; 102 for nullptr ("Invalied param"); the
 * store's code ("Get extend network cfg failed"). */
uint32_t CORE_GetNetWorkMode(uint8_t *pu8Mode);
/* NIC kind the driver expects: mode 1 gives 0 (NIC), 2 and 4 give 1
 * (bond); another mode is logged and leaves *pu32Kind as it was. */
void CORE_GetNicWorkMode(uint32_t u32Mode, uint32_t *pu32Kind);
/* NICs for mode 1, bonds for modes 2 and 4; another mode is logged and
 * counts the NICs. */
uint32_t CORE_GetDevNicNum(uint32_t u32Mode);

/* ---- Names and addresses of NICs ---- */

/* Configured name of NIC u8MappingChlIndex - 1 into pszName
 * (CORE_NIC_NAME_LEN). 0, 111 for a missing argument, the store's code. */
uint32_t CORE_PackEthName(const VMP_RES_CODE_S *pstRes, char *pszName);
/* The same by NIC index (from 0); the first argument is not used. On
 * failure pszName is left as it was (logged). */
void CORE_GetEtnNameByNicNum(uint32_t u32Unused, uint32_t u32NicIdx, char *pszName);
/* Dotted IPv4 text of NIC number u32NicNum (from 1) as the driver reports
 * it for the current work mode. 0, also when the driver failed (the text is
 * then "0.0.0.0", logged); 102 for number 0 or nullptr; the work-mode
 * read's code. */
uint32_t CORE_GetIPByNicNum(uint32_t u32NicNum, uint32_t u32Size, char *pszIp);
/* MAC (6 bytes into pu8Mac of u32Size >= 6) of the first NIC of the work
 * mode whose address is pszIp. 0; 112 when no NIC has it; 102 for bad
 * arguments or a text that is no IPv4 address; the work-mode read's code. */
uint32_t CORE_GetMacByIP(const char *pszIp, uint32_t u32Size, uint8_t *pu8Mac);
/* Number (from 1) of the first NIC of the work mode whose MAC equals the 6
 * bytes given. 0; 112 none (or no NIC); 102 for bad arguments. */
uint32_t CORE_GetNicIdByMac(const uint8_t *pu8Mac, uint32_t u32Size, uint32_t *pu32NicId);
/* Address of an interface that is up: pstAddr->u16Family selects the
 * socket family; the address bytes are cleared and, when the interface's
 * address has that family, its IPv4 address is stored. 0; 101 nullptr; 100
 * socket or ioctl failure or interface down (logged). */
uint32_t CORE_GetNicIp(const char *pszIfName, BP_ADDR_S *pstAddr);
/* IPv4 address of "ppp0" when PPPoE is on and it has one, else of the
 * primary NIC (byte 1 of CFG_NETWORK_EX_CMD). Sets family 2. 0 or the code
 * of the failed step (logged). */
uint32_t CORE_GetPrimaryNicIp(BP_ADDR_S *pstAddr);
/* First line of the PPPoE status file, "P <status> <address> <netmask>
 * <gateway>": status 0 means connected; the three texts go to outputs of
 * CORE_IPV4_TEXT_LEN bytes each. 0; 101 for nullptr; 100 when the file is
 * missing, empty, not flagged 'P' or malformed (logged). */
uint32_t CORE_GetPPPoEResult(int32_t *ps32Status, char *pszAddr, char *pszMask, char *pszGateway);
/* Name (CORE_IF_NAME_LEN, cut to 7 characters) of the first interface that
 * is up and holds this address (family 2 or 10). 0; 108 none; 100
 * getifaddrs failed; 101 nullptr. */
uint32_t CORE_GetNICNameCompatibleIPv6(const BP_ADDR_S *pstAddr, char *pszName);
/* The same for an IPv4 address (network order) among the first 8
 * interfaces the kernel lists. 0; 112 not found or socket failure; 100
 * ioctl failure; 102 nullptr. */
uint32_t CORE_GetInterfaceName(uint32_t u32Ip, char *pszName);

/* ---- Local address towards a peer ---- */

/* The local IPv4 address the routing table picks for the peer (a datagram
 * socket is connected, nothing is sent). 0 with family 2; 112 on failure or
 * a local address of 0; 101 nullptr. */
uint32_t CORE_GetLocalSockAddrEx(const BP_ADDR_S *pstPeer, BP_ADDR_S *pstLocal);
/* The same as text: pszLocal holds 64 bytes. 112 when pszPeer is no IPv4
 * text or on any failure; 101 nullptr. */
uint32_t CORE_GetLocalSockAddr(const char *pszPeer, char *pszLocal);
/* sockaddr_in / sockaddr_in6 (the storage must match its family) to
 * BP_ADDR_S; an IPv4-mapped IPv6 address becomes family 2. 0; 102 another
 * family; 101 nullptr. */
uint32_t CORE_ConvertSockAddrToBPAddr(const struct sockaddr *pstSa, BP_ADDR_S *pstAddr);

/* ---- MAC and IPv4 text ---- */

/* 1 when any of the 6 bytes is not 0; 0 otherwise and for nullptr. */
uint32_t CORE_IsMacValid(const uint8_t *pu8Mac);
/* 12 lower-case hexadecimal digits and a NUL (13 bytes). 0; nothing for
 * nullptr. */
uint32_t CORE_TransMacToChar(const uint8_t *pu8Mac, char *pszText);
/* Takes the hexadecimal digits (either case) of the first 32 characters,
 * skipping anything else; exactly 12 give the MAC and 0, any other count
 * 112 (pu8Mac untouched); 102 for nullptr. */
uint32_t CORE_TransCharToMac(const char *pszText, uint8_t *pu8Mac);
/* The first 32 characters without ':' into pszOut of 32 bytes (at most 31
 * characters and a NUL). 0; 102 for nullptr. */
uint32_t CORE_DelMacColon(const char *pszText, char *pszOut);
/* 1 for a unicast IPv4 text: digits and exactly three dots, groups of 1 to
 * 3 digits valued 0 to 255, not 0.0.0.0, 255.255.255.255, 224.0.0.0/4 or
 * 127.0.0.0/8. 0 otherwise. */
uint32_t CORE_VerifyIP(const char *pszIp);
/* true for an NTP server text that is an IPv4 or IPv6 literal or an RFC
 * 1123 host name (labels of letters, digits and inner '-', 1 to 63
 * characters, dot-separated), at most 127 characters in all. Such a text
 * cannot change what a command line or crontab line does. */
bool CORE_IsValidNtpServer(const char *pszServer);

/* ---- ARP probing ---- */

/* Host milliseconds a socket wait may block for u64LeftMs of platform
 * time (scaled time runs faster; virtual time is looked at again soon):
 * 1 to 1000. Callers measure what is left with SYS_ClockMonoMs. */
int CORE_PollSliceMs(uint64_t u64LeftMs);

/* Sends one ARP request for u32TargetIp (network order) with sender
 * address u32SenderIp out of pszIfName and listens up to u32TimeoutMs of
 * platform time. 50700 when a reply for the target comes from a MAC other
 * than pu8ExpectMac (written to pu8OutMac when given); replies from the
 * expected MAC and replies for other addresses are ignored. 0 when no such
 * reply came (at once for a time-out of 0). 50001 on any failure, including
 * a missing interface name. pu8ExpectMac nullptr: every reply counts. */
uint32_t CORE_ArpPing(uint32_t u32TargetIp, uint32_t u32SenderIp, const char *pszIfName, uint32_t u32TimeoutMs,
                      const uint8_t *pu8ExpectMac, uint8_t *pu8OutMac);
/* One frame the ARP socket received (ulLen bytes, any bytes a peer sent):
 * true when it is a reply for u32TargetIp (network order) from a MAC other
 * than pu8ExpectMac (nullptr: every MAC counts), whose MAC is then written
 * to pu8OutMac when given. */
bool CORE_ArpIsConflictReply(const uint8_t *pu8Frame, size_t ulLen, uint32_t u32TargetIp,
                             const uint8_t *pu8ExpectMac, uint8_t *pu8OutMac);
/* Probes a camera's IPv4 address for 50 ms from the NIC that reaches it:
 * NIC number *pu32NicNum when not 0, else the NIC holding the local
 * address towards the camera (its number is stored in *pu32NicNum). The
 * result of CORE_ArpPing, or 112 when no NIC holds the local address, or
 * the code of the failed look-up; 101 nullptr, 102 not an IPv4 address. */
uint32_t CORE_ArpExplore(const BP_ADDR_S *pstCamAddr, const uint8_t *pu8ExpectMac, uint32_t *pu32NicNum);

#endif
