/*
 * RFC 3489 STUN client. Everything is big-endian on the wire; records hold
 * host order. The few bind and name-resolution failures are printed to
 * standard output, as the library has no log of its own here.
 */
#include "src/cloud/cloud_stun.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sys/sys_clock.h"
#include "src/frame/core_net.h"

namespace {

enum : uint16_t {
    STUN_MAPPED_ADDRESS = 0x0001,
    STUN_RESPONSE_ADDRESS = 0x0002,
    STUN_CHANGE_REQUEST = 0x0003,
    STUN_SOURCE_ADDRESS = 0x0004,
    STUN_CHANGED_ADDRESS = 0x0005,
    STUN_USERNAME = 0x0006,
    STUN_PASSWORD = 0x0007,
    STUN_MESSAGE_INTEGRITY = 0x0008,
    STUN_ERROR_CODE = 0x0009,
    STUN_UNKNOWN_ATTRIBUTES = 0x000A,
    STUN_REFLECTED_FROM = 0x000B,
    STUN_XOR_MAPPED_ADDRESS_5389 = 0x0020, /* later servers add it; skipped */
    // Sent as a bare type with neither length nor value, so the encoder and the decoder both treat
    // it apart.
    STUN_XOR_ONLY = 0x0021,
    STUN_XOR_MAPPED_ADDRESS = 0x8020,
    STUN_SERVER_NAME = 0x8022,
    STUN_SECONDARY_ADDRESS = 0x8050,
    // Has the same value as STUN_MAPPED_ADDRESS without conflict: this one is a message type in
    // the header, the other an attribute type.
    STUN_BINDING_REQUEST = 0x0001,
    // This and the next are bits of the change-request value and may be combined.
    STUN_CHANGE_IP = 0x04,
    STUN_CHANGE_PORT = 0x02,
};

// With no answer at all, a discovery waits six times this long, 900 ms, plus the 10 ms pause after
// each test sent.
constexpr uint32_t STUN_WAIT_MS = 150;
constexpr int STUN_MAX_TIMEOUTS = 6; /* the seventh time-out ends the discovery */

/* The quit flag of the discovery running on this thread, if any. */
thread_local const std::atomic<int> *t_pQuit = nullptr;

// Without a flag set, as when stunGetNatType is called directly, a discovery runs to its end.
bool Quitting()
{
    return t_pQuit != nullptr && t_pQuit->load() != 0;
}

/* Bounded big-endian writer. */
struct Writer {
    char *p;
    // Room left in the buffer; left and len together stay equal to the size given at the start.
    uint32_t left;
    uint32_t len = 0;
    void U8(uint8_t v)
    {
        // Bytes beyond the buffer are dropped, so len stops at the buffer's size and no write goes
        // past it.
        if (left > 0) {
            p[len++] = char(v);
            --left;
        }
    }
    void U16(uint16_t v)
    {
        U8(uint8_t(v >> 8));
        U8(uint8_t(v));
    }
    void U32(uint32_t v)
    {
        U16(uint16_t(v >> 16));
        U16(uint16_t(v));
    }
    void Bytes(const void *pData, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i) {
            U8(static_cast<const uint8_t *>(pData)[i]);
        }
    }
    // Writes 12 bytes: type, length 8, a zero pad, family 1 for IPv4, then port and address from
    // host order.
    void Addr(uint16_t u16Type, const StunAtrAddress4 &st)
    {
        U16(u16Type);
        U16(8);
        U8(0);
        U8(1);
        U16(st.ipv4.port);
        U32(st.ipv4.addr);
    }
    // Adds no padding. DecodeStr takes only lengths that are multiples of 4, so sizeValue must be
    // one for the text to be read back.
    void Str(uint16_t u16Type, const StunAtrString &st)
    {
        U16(u16Type);
        U16(st.sizeValue);
        Bytes(st.value, st.sizeValue);
    }
};

uint16_t Get16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

uint32_t Get32(const uint8_t *p)
{
    return (uint32_t(Get16(p)) << 16) | Get16(p + 2);
}

// Accepts only the 8-byte IPv4 form. The length is tested first, so p[1] is not read from an empty
// value; on failure *pst is left as it was.
bool DecodeAddr(const uint8_t *p, uint16_t len, StunAtrAddress4 *pst)
{
    if (len != 8 || p[1] != 1) {
        return false;
    }
    pst->pad = p[0];
    pst->family = p[1];
    pst->ipv4.port = Get16(p + 2);
    pst->ipv4.addr = Get32(p + 4);
    return true;
}

bool DecodeStr(const uint8_t *p, uint16_t len, StunAtrString *pst)
{
    // The upper bound keeps the copy inside the record's text; together with the multiple of 4,
    // the longest accepted text is 252 bytes.
    if (len % 4 != 0 || len > 255) {
        return false;
    }
    memcpy(pst->value, p, len);
    pst->value[len] = '\0';
    pst->sizeValue = len;
    return true;
}

std::string Dotted(uint32_t u32Addr)
{
    in_addr stIn{};
    stIn.s_addr = htonl(u32Addr);
    char sz[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &stIn, sz, sizeof(sz));
    return sz;
}

// Asks the kernel, so it also works for a socket bound to port 0. If getsockname fails, the zeroed
// address gives port 0.
uint16_t LocalPort(int s32Sock)
{
    sockaddr_in st{};
    socklen_t len = sizeof(st);
    getsockname(s32Sock, reinterpret_cast<sockaddr *>(&st), &len);
    return ntohs(st.sin_port);
}

} // namespace

// Waits in slices so that the quit flag is noticed during a long wait. Returns poll's count when
// something is ready, 0 on time-out or quit, and a negative value on error; a caller that must
// tell quit from time-out has to ask Quitting(). With no descriptors it serves as a sleep that can
// be cut short.
int stunWaitReadable(pollfd *pstFds, unsigned long n, uint32_t u32Ms)
{
    // The deadline is fixed once, so neither slices nor signals stretch the total wait.
    const uint64_t u64Deadline = SYS_ClockMonoMs() + u32Ms;
    for (;;) {
        const uint64_t u64Now = SYS_ClockMonoMs();
        const uint64_t u64Left = u64Now >= u64Deadline ? 0 : u64Deadline - u64Now;
        // Even with no time left, poll runs once with 0, so a wait of 0 ms still reports data that
        // is already there.
        int s32Ret = poll(pstFds, n, u64Left == 0 ? 0 : CORE_PollSliceMs(u64Left));
        if (s32Ret != 0 || u64Left == 0 || Quitting()) {
            // A signal is not a failure: the loop polls again against the same deadline.
            if (s32Ret < 0 && errno == EINTR) {
                continue;
            }
            return s32Ret;
        }
    }
}

uint32_t stunRandom32()
{
    uint32_t u32 = 0;
    // Repeats until all four bytes arrive, as getrandom can be interrupted by a signal.
    while (getrandom(&u32, sizeof(u32), 0) != sizeof(u32)) {
    }
    return u32;
}

uint16_t stunPickPort()
{
    // Sets bit 14 and clears everything above it, which gives a port from 16384 to 32767. For
    // example, low bits 0x8001 become 0xC001 and then 0x4001, port 16385.
    return uint16_t((stunRandom32() | 0x4000) & 0x7FFF);
}

// Returns a descriptor the caller must close, or -1. The address is in host order, where 0 means
// any interface; port 0 lets the kernel choose.
int udpBindPort(uint16_t u16Port, uint32_t u32Iface)
{
    int s32Sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s32Sock < 0) {
        return -1;
    }
    sockaddr_in st{};
    st.sin_family = AF_INET;
    st.sin_port = htons(u16Port);
    st.sin_addr.s_addr = htonl(u32Iface);
    if (bind(s32Sock, reinterpret_cast<sockaddr *>(&st), sizeof(st)) != 0) {
        // Saved at once, because printf and close may change errno.
        int s32Err = errno;
        if (s32Err == EADDRINUSE) {
            printf("Port %d for receiving UDP is in use\n", u16Port);
        } else if (s32Err == EADDRNOTAVAIL) {
            printf("Cannot assign requested address\n");
        } else if (s32Err == 0) {
            printf("Could not bind socket\n");
        }
        close(s32Sock);
        return -1;
    }
    return s32Sock;
}

// A destination port of 0 selects send() on a connected socket, and the address must then be 0 as
// well. A port without an address, or an address without a port, is refused.
bool udpSend(int s32Sock, const char *pBuf, int s32Len, uint32_t u32DstIp, uint16_t u16DstPort)
{
    if (s32Sock == -1) {
        return false;
    }
    ssize_t n = -1;
    if (u16DstPort != 0) {
        if (u32DstIp == 0) {
            return false;
        }
        sockaddr_in st{};
        st.sin_family = AF_INET;
        st.sin_port = htons(u16DstPort);
        st.sin_addr.s_addr = htonl(u32DstIp);
        n = sendto(s32Sock, pBuf, size_t(s32Len), 0, reinterpret_cast<sockaddr *>(&st), sizeof(st));
    } else {
        if (u32DstIp != 0) {
            return false;
        }
        n = send(s32Sock, pBuf, size_t(s32Len), 0);
    }
    return n == s32Len;
}

// *ps32Len is the buffer's size on entry and the datagram's length on success. The buffer is ended
// with a zero byte that is not counted.
bool getMessage(int s32Sock, char *pBuf, int *ps32Len, uint32_t *pu32SrcIp, uint16_t *pu16SrcPort)
{
    if (s32Sock == -1 || *ps32Len <= 0) {
        return false;
    }
    sockaddr_in st{};
    socklen_t addrLen = sizeof(st);
    ssize_t n = recvfrom(s32Sock, pBuf, size_t(*ps32Len), 0, reinterpret_cast<sockaddr *>(&st), &addrLen);
    if (n <= 0) {
        return false;
    }
    *pu32SrcIp = ntohl(st.sin_addr.s_addr);
    *pu16SrcPort = ntohs(st.sin_port);
    // With room for 100 bytes, the longest datagram accepted is 98. One too large for the buffer
    // is cut by recvfrom and is refused here as well. The sender's address and port have already
    // been stored by then.
    if (n >= *ps32Len - 1) {
        return false; /* filled the room: no byte left for the terminator */
    }
    pBuf[n] = '\0';
    *ps32Len = int(n);
    return true;
}

// Splits "host" or "host:port", resolves the host to IPv4 and returns 1, or 0 on failure. The
// result is in host order.
int stunParseServerName(const char *pszServer, StunAddr4 *pstAddr)
{
    std::string strHost(pszServer, strnlen(pszServer, 511));
    uint32_t u32Port = STUN_PORT_DEFAULT;
    size_t colon = strHost.find(':');
    if (colon != std::string::npos) {
        std::string strPort = strHost.substr(colon + 1);
        strHost.resize(colon);
        char *pEnd = nullptr;
        unsigned long ul = strtoul(strPort.c_str(), &pEnd, 10);
        // A port that is empty or has trailing text is ignored and the default stays: "host:34x"
        // uses STUN_PORT_DEFAULT.
        if (!strPort.empty() && *pEnd == '\0') {
            // Clamped before narrowing, so that a huge number cannot wrap into a valid port. Where
            // long has 64 bits, 4294970774 would otherwise become 3478; clamped, it fails the
            // range test.
            u32Port = uint32_t(ul > 0xFFFFFFul ? 0xFFFFFFul : ul);
        }
    }
    // Lies outside the accepted range of 1024 to 65534, so after a failure the port itself shows
    // that the address is not usable.
    pstAddr->port = 0xFFFF;
    if (u32Port < 1024 || u32Port > 65534) {
        return 0;
    }
    addrinfo stHints{};
    stHints.ai_family = AF_INET;
    stHints.ai_socktype = SOCK_DGRAM;
    addrinfo *pstRes = nullptr;
    int s32Ret = getaddrinfo(strHost.c_str(), nullptr, &stHints, &pstRes);
    if (s32Ret != 0 || pstRes == nullptr) {
        // For EAI_SYSTEM the real cause is in errno; other codes are printed as they are.
        printf("error was :%d\n", s32Ret == EAI_SYSTEM ? errno : s32Ret);
        return 0;
    }
    // Only the first result is used. The AF_INET hint is what makes the cast to sockaddr_in valid,
    // and the address must be read before the list is freed.
    pstAddr->addr = ntohl(reinterpret_cast<sockaddr_in *>(pstRes->ai_addr)->sin_addr.s_addr);
    pstAddr->port = uint16_t(u32Port);
    freeaddrinfo(pstRes);
    return 1;
}

// Builds a binding request from a cleared record, so attributes not set here are not encoded.
void stunBuildReqSimple(StunMsgRec *pstMsg, const StunAtrString &stUser, bool bChangePort, bool bChangeIp,
                        uint32_t u32Id)
{
    memset(pstMsg, 0, sizeof(*pstMsg));
    pstMsg->msgHdr.msgType = STUN_BINDING_REQUEST;
    for (int i = 0; i < 16; i += 4) {
        uint32_t u32 = stunRandom32();
        for (int k = 0; k < 4; ++k) {
            pstMsg->msgHdr.id[i + k] = uint8_t(u32 >> (8 * k));
        }
    }
    // The first id byte carries the test number, which a reply repeats; stunNatType sorts replies
    // by it. With 0 the id stays fully random.
    if (u32Id != 0) {
        pstMsg->msgHdr.id[0] = uint8_t(u32Id);
    }
    // The attribute is sent even when no change is asked for, with value 0. Test 2 gives 4, test 3
    // gives 2.
    pstMsg->hasChangeRequest = true;
    pstMsg->changeRequest = (bChangeIp ? uint32_t(STUN_CHANGE_IP) : 0u) | (bChangePort ? uint32_t(STUN_CHANGE_PORT) : 0u);
    if (stUser.sizeValue > 0) {
        pstMsg->hasUsername = true;
        pstMsg->username = stUser;
    }
}

// Writes the attributes whose flags are set, in a fixed order, and returns the number of bytes
// written.
uint32_t stunEncodeMessage(const StunMsgRec &stMsg, char *pBuf, uint32_t u32BufLen, const StunAtrString *pstPassword)
{
    Writer w{pBuf, u32BufLen};
    w.U16(stMsg.msgHdr.msgType);
    // Holds the place of the length, which is known only after the attributes are written.
    w.U16(0);
    w.Bytes(stMsg.msgHdr.id, 16);
    if (stMsg.hasMappedAddress) {
        w.Addr(STUN_MAPPED_ADDRESS, stMsg.mappedAddress);
    }
    if (stMsg.hasResponseAddress) {
        w.Addr(STUN_RESPONSE_ADDRESS, stMsg.responseAddress);
    }
    if (stMsg.hasChangeRequest) {
        w.U16(STUN_CHANGE_REQUEST);
        w.U16(4);
        w.U32(stMsg.changeRequest);
    }
    if (stMsg.hasSourceAddress) {
        w.Addr(STUN_SOURCE_ADDRESS, stMsg.sourceAddress);
    }
    if (stMsg.hasChangedAddress) {
        w.Addr(STUN_CHANGED_ADDRESS, stMsg.changedAddress);
    }
    if (stMsg.hasUsername) {
        w.Str(STUN_USERNAME, stMsg.username);
    }
    if (stMsg.hasPassword) {
        w.Str(STUN_PASSWORD, stMsg.password);
    }
    if (stMsg.hasErrorCode) {
        w.U16(STUN_ERROR_CODE);
        // The 4 covers the two zero bytes, the class and the number before the reason: a reason of
        // 12 bytes gives 16.
        w.U16(uint16_t(4 + stMsg.errorCode.sizeReason));
        w.U16(0);
        w.U8(stMsg.errorCode.errorClass);
        w.U8(stMsg.errorCode.number);
        w.Bytes(stMsg.errorCode.reason, stMsg.errorCode.sizeReason);
    }
    if (stMsg.hasUnknownAttributes) {
        w.U16(STUN_UNKNOWN_ATTRIBUTES);
        // The length comes from the count while the loop stops at STUN_MAX_UNKNOWN, so the count
        // must not exceed that. It must also be even for stunDecodeMessage to accept the
        // attribute, as that wants a multiple of 4 bytes.
        w.U16(uint16_t(2 * stMsg.unknownAttributes.numAttributes));
        for (uint16_t i = 0; i < stMsg.unknownAttributes.numAttributes && i < STUN_MAX_UNKNOWN; ++i) {
            w.U16(stMsg.unknownAttributes.attrType[i]);
        }
    }
    if (stMsg.hasReflectedFrom) {
        w.Addr(STUN_REFLECTED_FROM, stMsg.reflectedFrom);
    }
    if (stMsg.hasXorMappedAddress) {
        w.Addr(STUN_XOR_MAPPED_ADDRESS, stMsg.xorMappedAddress);
    }
    if (stMsg.xorOnly) {
        w.U16(STUN_XOR_ONLY);
    }
    if (stMsg.hasServerName) {
        w.Str(STUN_SERVER_NAME, stMsg.serverName);
    }
    if (stMsg.hasSecondaryAddress) {
        w.Addr(STUN_SECONDARY_ADDRESS, stMsg.secondaryAddress);
    }
    if (pstPassword != nullptr && pstPassword->sizeValue > 0) {
        /* No shared secret is ever configured: the value only marks the
         * attribute's place, as peers of this client never check it. */
        static const char kPlaceholder[21] = "hmac-not-implemented";
        w.U16(STUN_MESSAGE_INTEGRITY);
        w.U16(20);
        w.Bytes(kPlaceholder, 20);
    }
    if (w.len >= 4) {
        // The length leaves out the 20-byte header. A request with only the change attribute is 28
        // bytes long and stores 8.
        pBuf[2] = char((w.len - 20) >> 8);
        pBuf[3] = char(w.len - 20);
    }
    return w.len;
}

// Returns 1 only when the whole message parses. The record is filled along the way, so after a 0
// the header and the attributes read before the fault may still be set; stunNatType reads the
// record without looking at the result.
int stunDecodeMessage(const char *pBuf, uint32_t u32Len, StunMsgRec *pstMsg)
{
    memset(pstMsg, 0, sizeof(*pstMsg));
    if (u32Len < 20) {
        return 0;
    }
    const auto *p = reinterpret_cast<const uint8_t *>(pBuf);
    pstMsg->msgHdr.msgType = Get16(p);
    pstMsg->msgHdr.msgLength = Get16(p + 2);
    memcpy(pstMsg->msgHdr.id, p + 4, 16);
    // The datagram must hold exactly one message: a length field of 8 goes with 28 bytes, no more
    // and no fewer.
    if (uint32_t(pstMsg->msgHdr.msgLength) + 20 != u32Len) {
        return 0;
    }
    uint32_t off = 20;
    while (off < u32Len) {
        if (u32Len - off < 2) {
            return 0;
        }
        const uint16_t u16Type = Get16(p + off);
        // Must be tested before a length is read, because this attribute has none and may be the
        // last two bytes of the message.
        if (u16Type == STUN_XOR_ONLY) {
            pstMsg->xorOnly = true;
            off += 2;
            continue;
        }
        if (u32Len - off < 4) {
            return 0;
        }
        const uint16_t u16AttrLen = Get16(p + off + 2);
        off += 4;
        // Compares with the bytes remaining, so all reads of the value below stay inside the
        // datagram once they respect u16AttrLen.
        if (u16AttrLen > u32Len - off) {
            return 0;
        }
        const uint8_t *pVal = p + off;
        bool bOk = true;
        switch (u16Type) {
        case STUN_MAPPED_ADDRESS:
            bOk = pstMsg->hasMappedAddress = DecodeAddr(pVal, u16AttrLen, &pstMsg->mappedAddress);
            break;
        case STUN_RESPONSE_ADDRESS:
            bOk = pstMsg->hasResponseAddress = DecodeAddr(pVal, u16AttrLen, &pstMsg->responseAddress);
            break;
        case STUN_CHANGE_REQUEST:
            bOk = pstMsg->hasChangeRequest = u16AttrLen == 4;
            pstMsg->changeRequest = bOk ? Get32(pVal) : 0;
            break;
        case STUN_SOURCE_ADDRESS:
            bOk = pstMsg->hasSourceAddress = DecodeAddr(pVal, u16AttrLen, &pstMsg->sourceAddress);
            break;
        case STUN_CHANGED_ADDRESS:
            bOk = pstMsg->hasChangedAddress = DecodeAddr(pVal, u16AttrLen, &pstMsg->changedAddress);
            break;
        case STUN_USERNAME:
            bOk = pstMsg->hasUsername = DecodeStr(pVal, u16AttrLen, &pstMsg->username);
            break;
        case STUN_PASSWORD:
            bOk = pstMsg->hasPassword = DecodeStr(pVal, u16AttrLen, &pstMsg->password);
            break;
        case STUN_MESSAGE_INTEGRITY:
            bOk = pstMsg->hasMessageIntegrity = u16AttrLen == 20;
            if (bOk) {
                memcpy(pstMsg->messageIntegrity, pVal, 20);
            }
            break;
        case STUN_ERROR_CODE: {
            // Needs two reserved bytes, the class and the number; the reason may be empty. Class 4
            // with number 20 stands for error 420.
            bOk = pstMsg->hasErrorCode = u16AttrLen >= 4;
            if (bOk) {
                StunAtrError &stErr = pstMsg->errorCode;
                stErr.pad = Get16(pVal);
                stErr.errorClass = pVal[2];
                stErr.number = pVal[3];
                // A longer reason is cut to 255 bytes, while the cursor below still moves by the
                // full attribute length.
                stErr.sizeReason = uint16_t(u16AttrLen - 4 > 255 ? 255 : u16AttrLen - 4);
                memcpy(stErr.reason, pVal + 4, stErr.sizeReason);
                stErr.reason[stErr.sizeReason] = '\0';
            }
            break;
        }
        case STUN_UNKNOWN_ATTRIBUTES:
            bOk = pstMsg->hasUnknownAttributes = u16AttrLen % 4 == 0;
            // Each type takes two bytes, so a length of 8 holds four. Types beyond
            // STUN_MAX_UNKNOWN are dropped without failing the message.
            for (uint16_t i = 0; bOk && i < u16AttrLen / 2 && i < STUN_MAX_UNKNOWN; ++i) {
                pstMsg->unknownAttributes.attrType[i] = Get16(pVal + 2 * i);
                pstMsg->unknownAttributes.numAttributes = uint16_t(i + 1);
            }
            break;
        case STUN_REFLECTED_FROM:
            bOk = pstMsg->hasReflectedFrom = DecodeAddr(pVal, u16AttrLen, &pstMsg->reflectedFrom);
            break;
        case STUN_XOR_MAPPED_ADDRESS:
            bOk = pstMsg->hasXorMappedAddress = DecodeAddr(pVal, u16AttrLen, &pstMsg->xorMappedAddress);
            break;
        case STUN_SERVER_NAME:
            bOk = pstMsg->hasServerName = DecodeStr(pVal, u16AttrLen, &pstMsg->serverName);
            break;
        case STUN_SECONDARY_ADDRESS:
            bOk = pstMsg->hasSecondaryAddress = DecodeAddr(pVal, u16AttrLen, &pstMsg->secondaryAddress);
            break;
        // Needs its own case: its type is below 0x8000, so the default branch would reject the
        // whole message.
        case STUN_XOR_MAPPED_ADDRESS_5389:
            break;
        default:
            // Types from 0x8000 up are optional and are skipped; an unknown one below that is
            // mandatory to understand, so the message is refused.
            bOk = u16Type >= 0x8000;
            break;
        }
        if (!bOk) {
            return 0;
        }
        off += u16AttrLen;
    }
    return 1;
}

// Sends one numbered request. Tests 2 and 4 ask the server to answer from another address, test 3
// from another port, and the rest ask for a plain answer. The send result is not looked at, since
// stunNatType repeats unanswered tests.
void stunSendTest(int s32Sock, const StunAddr4 &stDest, const StunAtrString &stUser, const StunAtrString &stPass,
                  int s32TestNum)
{
    bool bChangePort = false;
    bool bChangeIp = false;
    switch (s32TestNum) {
    case 1:
    case 5:
    case 10:
    case 11:
        break;
    case 2:
    case 4:
        bChangeIp = true;
        break;
    case 3:
        bChangePort = true;
        break;
    default:
        return; /* no such test */
    }
    StunMsgRec stReq;
    stunBuildReqSimple(&stReq, stUser, bChangePort, bChangeIp, uint32_t(s32TestNum));
    char szBuf[STUN_MAX_MESSAGE];
    uint32_t u32Len = stunEncodeMessage(stReq, szBuf, sizeof(szBuf), &stPass);
    udpSend(s32Sock, szBuf, int(u32Len), stDest.addr, stDest.port);
    // Spaces the packets 10 ms apart; the quit flag can end the pause early.
    stunWaitReadable(nullptr, 0, 10);
}

// Classifies the NAT from which tests get an answer. Socket A carries tests 1, 10 and 11, which
// concern its mapping; socket B carries 2 and 3, so that packets sent from A open no path for
// their answers. pstIface gives the local address to bind on entry and receives the mapped address
// once test 1 is answered.
StunNatType stunNatType(const StunAddr4 &stServer, bool *pbPreservePort, bool *pbHairpin, uint16_t u16Port,
                        StunAddr4 *pstIface)
{
    const uint32_t u32Iface = pstIface != nullptr ? pstIface->addr : 0;
    uint16_t u16Base = u16Port != 0 ? u16Port : stunPickPort();
    int s32A = -1;
    int s32B = -1;
    // Needs both base + 2 and base + 4: base 20000 tries 20002 and 20004, then 20004 and 20006.
    // 32768 steps of 2 go once round the 16-bit range.
    for (int i = 0; i < 32768 && (s32A < 0 || s32B < 0); ++i) {
        s32A = udpBindPort(uint16_t(u16Base + 2), u32Iface);
        s32B = s32A < 0 ? -1 : udpBindPort(uint16_t(u16Base + 4), u32Iface);
        if (s32A < 0 || s32B < 0) {
            if (s32A >= 0) {
                // Half a pair is of no use, and keeping it open would block the next try, which
                // may want nearby ports.
                close(s32A);
            }
            s32A = -1;
            u16Base = uint16_t(u16Base + 2);
        }
    }
    if (pbPreservePort != nullptr) {
        *pbPreservePort = false;
    }
    if (pbHairpin != nullptr) {
        *pbHairpin = false;
    }
    if (s32A < 0 || s32B < 0) {
        return StunTypeFailure;
    }
    const StunAtrString stEmpty{};
    bool bResp1 = false, bResp10 = false, bResp2 = false, bResp3 = false, bResp11 = false;
    bool bSameMapping = true;
    StunAddr4 stTest10Dest = stServer;
    StunAddr4 stMapped1{};
    int s32Timeouts = 0;
    const uint16_t u16PortA = LocalPort(s32A);
    while (s32Timeouts <= STUN_MAX_TIMEOUTS) {
        if (Quitting()) {
            close(s32A);
            close(s32B);
            return StunTypeFailure;
        }
        pollfd astFds[2] = {{s32A, POLLIN, 0}, {s32B, POLLIN, 0}};
        // The first wait is 0 ms, so the first tests go out at once; later rounds give answers
        // time to arrive.
        int s32Ready = stunWaitReadable(astFds, 2, s32Timeouts == 0 ? 0 : STUN_WAIT_MS);
        if (s32Ready < 0) {
            close(s32A);
            close(s32B);
            return StunTypeFailure;
        }
        if (s32Ready == 0) {
            ++s32Timeouts;
            if (!bResp1) {
                stunSendTest(s32A, stServer, stEmpty, stEmpty, 1);
            }
            // Test 10 goes to the server's changed address, known only from the answer to test 1.
            if (bResp1 && !bResp10 && stTest10Dest.addr != 0 && stTest10Dest.port != 0) {
                stunSendTest(s32A, stTest10Dest, stEmpty, stEmpty, 10);
            }
            if (!bResp2) {
                stunSendTest(s32B, stServer, stEmpty, stEmpty, 2);
            }
            if (!bResp3) {
                stunSendTest(s32B, stServer, stEmpty, stEmpty, 3);
            }
            // Test 11 is sent to this client's own mapped address; if it arrives back on A, the
            // NAT loops inside traffic round.
            if (bResp1 && !bResp11 && stMapped1.addr != 0 && stMapped1.port != 0) {
                stunSendTest(s32A, stMapped1, stEmpty, stEmpty, 11);
            }
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if ((astFds[i].revents & POLLIN) == 0) {
                continue;
            }
            char szBuf[STUN_MAX_MESSAGE];
            int s32Len = int(sizeof(szBuf));
            uint32_t u32FromIp = 0;
            uint16_t u16FromPort = 0;
            if (!getMessage(astFds[i].fd, szBuf, &s32Len, &u32FromIp, &u16FromPort)) {
                continue;
            }
            StunMsgRec stResp;
            stunDecodeMessage(szBuf, uint32_t(s32Len), &stResp); /* matched by id alone */
            switch (stResp.msgHdr.id[0]) {
            case 1:
                // Only the first answer counts, as repeated requests can bring several, and a
                // later one must not move the mapping the other tests are compared with.
                if (!bResp1) {
                    stMapped1 = stResp.mappedAddress.ipv4;
                    if (pbPreservePort != nullptr) {
                        *pbPreservePort = stMapped1.port == u16PortA;
                    }
                    stTest10Dest = stResp.changedAddress.ipv4;
                    if (pstIface != nullptr) {
                        *pstIface = stMapped1;
                    }
                    // Restarts the count, because tests 10 and 11 can only begin now and need
                    // their own rounds.
                    s32Timeouts = 0;
                }
                bResp1 = true;
                break;
            case 10:
                if (!bResp10) {
                    // The mapping is the same when the second destination saw the address and port
                    // that the first one saw.
                    bSameMapping = stResp.mappedAddress.ipv4.addr == stMapped1.addr &&
                                   stResp.mappedAddress.ipv4.port == stMapped1.port;
                }
                bResp10 = true;
                break;
            case 2:
                bResp2 = true;
                break;
            case 3:
                bResp3 = true;
                break;
            case 11:
                bResp11 = true;
                if (pbHairpin != nullptr) {
                    *pbHairpin = true;
                }
                break;
            default:
                break;
            }
        }
    }
    bool bNat = true;
    if (stMapped1.addr != 0) {
        // Binding to the mapped address works only if it belongs to this machine, which means no
        // NAT lies between. Port 0 avoids a clash with the test sockets.
        int s32Probe = udpBindPort(0, stMapped1.addr);
        if (s32Probe >= 0) {
            bNat = false;
            close(s32Probe);
        }
    }
    close(s32A);
    close(s32B);
    // The order of the tests below matters, since each one assumes the earlier ones did not apply.
    // Without an answer to test 1 there is no mapping to judge.
    if (!bResp1) {
        return StunTypeBlocked;
    }
    if (!bNat) {
        // With no NAT, an answer from another address shows that nothing filters incoming packets;
        // without one, a firewall is assumed.
        return bResp2 ? StunTypeOpen : StunTypeSymFirewall;
    }
    if (bResp2) {
        return StunTypeConeNat;
    }
    // If test 10 had no answer, bSameMapping is still true, so a symmetric NAT is reported only on
    // a mapping seen to differ.
    if (!bSameMapping) {
        return StunTypeSymNat;
    }
    // An answer from the same address but another port means filtering by address alone; none
    // means the port counts too.
    return bResp3 ? StunTypeRestrictedNat : StunTypePortRestrictedNat;
}

int stunOpenPort(uint16_t u16Port)
{
    return udpBindPort(u16Port, 0);
}

// Returns 0 once the name is resolved and a send was tried, which does not prove delivery. The
// answer is read with stunRecvFrom and then stunReadMappedAddress.
int stunSendBindingRequest(int s32Sock, const char *pszServer)
{
    StunAddr4 stServer{};
    if (s32Sock == -1 || pszServer == nullptr || stunParseServerName(pszServer, &stServer) != 1 ||
        stServer.addr == 0) {
        return -1;
    }
    const StunAtrString stEmpty{};
    stunSendTest(s32Sock, stServer, stEmpty, stEmpty, 1);
    return 0;
}

// pBuf must hold STUN_MAX_MESSAGE bytes and pszFromIp 16, the longest dotted address plus its
// terminator. On a blocking socket this waits until a datagram comes; returns its length or -1.
int stunRecvFrom(int s32Sock, char *pBuf, char *pszFromIp, uint32_t *pu32FromPort)
{
    int s32Len = int(STUN_MAX_MESSAGE);
    uint32_t u32FromIp = 0;
    uint16_t u16FromPort = 0;
    if (!getMessage(s32Sock, pBuf, &s32Len, &u32FromIp, &u16FromPort)) {
        return -1;
    }
    snprintf(pszFromIp, 16, "%s", Dotted(u32FromIp).c_str());
    *pu32FromPort = u16FromPort;
    return s32Len;
}

int stunReadMappedAddress(const char *pBuf, int s32Len, char *pszIp, uint32_t *pu32Port)
{
    StunMsgRec stMsg;
    int s32Ok = s32Len > 0 ? stunDecodeMessage(pBuf, uint32_t(s32Len), &stMsg) : 0;
    if (s32Ok != 1) {
        return 0;
    }
    const StunAddr4 stMapped = stMsg.hasMappedAddress ? stMsg.mappedAddress.ipv4 : StunAddr4{};
    snprintf(pszIp, 16, "%s", Dotted(stMapped.addr).c_str());
    *pu32Port = stMapped.port;
    return 1;
}

// Returns -1 when the server name cannot be used, otherwise a StunNatType value. The base port is
// picked at random.
int stunGetNatType(const char *pszServer)
{
    StunAddr4 stServer{};
    if (pszServer == nullptr || stunParseServerName(pszServer, &stServer) != 1 || stServer.addr == 0) {
        return -1;
    }
    return stunNatType(stServer, nullptr, nullptr, 0, nullptr);
}

// The flag is set for this thread only and must stay alive until the call returns. It is cleared
// afterwards so that later waits on the thread do not read it. A quit during the tests gives
// StunTypeFailure.
int stunGetNatTypeOrQuit(const char *pszServer, const std::atomic<int> *pQuit)
{
    t_pQuit = pQuit;
    int s32Type = stunGetNatType(pszServer);
    t_pQuit = nullptr;
    return s32Type;
}
