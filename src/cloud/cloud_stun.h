/*
 * RFC 3489 STUN client of the cloud library: Binding Requests over UDP,
 * the numbered tests and the NAT-type discovery. Results: 0, a socket, a
 * length or a StunNatType; -1 (or 0 for the decoders) on failure. Waits run
 * on the platform clock.
 */
#ifndef NVR_CLOUD_CLOUD_STUN_H
#define NVR_CLOUD_CLOUD_STUN_H

#include <cstddef>
#include <atomic>
#include <cstdint>

constexpr uint16_t STUN_PORT_DEFAULT = 3478;
constexpr size_t STUN_MAX_STRING = 256;
constexpr size_t STUN_MAX_UNKNOWN = 8;
constexpr size_t STUN_MAX_MESSAGE = 2048;

enum StunNatType : int32_t {
    StunTypeUnknown = 0,
    StunTypeFailure = 1,
    StunTypeOpen = 2,
    StunTypeBlocked = 3,
    StunTypeConeNat = 4,
    StunTypeRestrictedNat = 5,
    StunTypePortRestrictedNat = 6,
    StunTypeSymNat = 7,
    StunTypeSymFirewall = 8,
};

/* Host byte order; a zero addr or port means none. */
struct StunAddr4 {
    uint16_t port;
    uint32_t addr;
};

struct StunMsgHdr {
    uint16_t msgType;
    uint16_t msgLength;
    uint8_t id[16];
};

struct StunAtrAddress4 {
    uint8_t pad;
    uint8_t family;
    StunAddr4 ipv4;
};

struct StunAtrString {
    char value[STUN_MAX_STRING];
    uint16_t sizeValue;
};

struct StunAtrError {
    uint16_t pad;
    uint8_t errorClass;
    uint8_t number;
    char reason[256];
    uint16_t sizeReason;
};

struct StunAtrUnknown {
    uint16_t attrType[STUN_MAX_UNKNOWN];
    uint16_t numAttributes;
};

struct StunMsgRec {
    StunMsgHdr msgHdr;
    bool hasMappedAddress;
    StunAtrAddress4 mappedAddress;
    bool hasResponseAddress;
    StunAtrAddress4 responseAddress;
    bool hasChangeRequest;
    uint32_t changeRequest;
    bool hasSourceAddress;
    StunAtrAddress4 sourceAddress;
    bool hasChangedAddress;
    StunAtrAddress4 changedAddress;
    bool hasUsername;
    StunAtrString username;
    bool hasPassword;
    StunAtrString password;
    bool hasMessageIntegrity;
    uint8_t messageIntegrity[20];
    bool hasErrorCode;
    StunAtrError errorCode;
    bool hasUnknownAttributes;
    StunAtrUnknown unknownAttributes;
    bool hasReflectedFrom;
    StunAtrAddress4 reflectedFrom;
    bool hasXorMappedAddress;
    StunAtrAddress4 xorMappedAddress;
    bool xorOnly;
    bool hasServerName;
    StunAtrString serverName;
    bool hasSecondaryAddress;
    StunAtrAddress4 secondaryAddress;
};

/* ---- the wrappers the cloud library calls ---- */
/* UDP socket bound to the port (0: any) on every local address, or -1. */
int stunOpenPort(uint16_t u16Port);
/* Test 1 from the socket to the server ("host[:port]"); 0 when sent. */
int stunSendBindingRequest(int s32Sock, const char *pszServer);
/* One datagram into pBuf (room for STUN_MAX_MESSAGE bytes); the sender as
 * dotted text (16 bytes) and port. Its length, or -1. */
int stunRecvFrom(int s32Sock, char *pBuf, char *pszFromIp, uint32_t *pu32FromPort);
/* MAPPED-ADDRESS of a message as dotted text (16 bytes) and port
 * ("0.0.0.0", 0 when absent); 1 when the message decoded, else 0. */
int stunReadMappedAddress(const char *pBuf, int s32Len, char *pszIp, uint32_t *pu32Port);
/* NAT type seen through the server, or -1 when its text is refused. */
int stunGetNatType(const char *pszServer);

/* ---- beneath ---- */
/* 1 with the server's address (default port 3478), or 0 with port 0xFFFF. */
int stunParseServerName(const char *pszServer, StunAddr4 *pstAddr);
void stunBuildReqSimple(StunMsgRec *pstMsg, const StunAtrString &stUser, bool bChangePort, bool bChangeIp,
                        uint32_t u32Id);
/* Encoded length; u32BufLen at least 20. */
uint32_t stunEncodeMessage(const StunMsgRec &stMsg, char *pBuf, uint32_t u32BufLen, const StunAtrString *pstPassword);
/* 1 when the whole message decoded (the header is copied in any case). */
int stunDecodeMessage(const char *pBuf, uint32_t u32Len, StunMsgRec *pstMsg);
/* Sends test 1, 2, 3, 4, 5, 10 or 11 and pauses 10 ms. */
void stunSendTest(int s32Sock, const StunAddr4 &stDest, const StunAtrString &stUser, const StunAtrString &stPass,
                  int s32TestNum);
/* pstIface: in, the local address to bind (0 any); out, the test-1 mapped
 * address. */
StunNatType stunNatType(const StunAddr4 &stServer, bool *pbPreservePort, bool *pbHairpin, uint16_t u16Port,
                        StunAddr4 *pstIface);
/* stunGetNatType that gives up (StunTypeFailure) once *pQuit is non-zero:
 * the library's discoveries end with it. */
int stunGetNatTypeOrQuit(const char *pszServer, const std::atomic<int> *pQuit);
bool getMessage(int s32Sock, char *pBuf, int *ps32Len, uint32_t *pu32SrcIp, uint16_t *pu16SrcPort);
int udpBindPort(uint16_t u16Port, uint32_t u32Iface);
bool udpSend(int s32Sock, const char *pBuf, int s32Len, uint32_t u32DstIp, uint16_t u16DstPort);
uint16_t stunPickPort();
/* poll() for u32Ms of platform time (0: look once): -1, 0 time-out, or
 * the number of ready descriptors. Within stunGetNatTypeOrQuit a raised
 * quit flag ends the wait as a time-out. */
int stunWaitReadable(struct pollfd *pstFds, unsigned long n, uint32_t u32Ms);
uint32_t stunRandom32();

#endif
