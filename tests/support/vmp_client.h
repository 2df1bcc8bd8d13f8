/*
 * The project's VMP test client: talks to the gateway (in-process or the
 * real nvrcore) over TCP or UDP on loopback the way a client does.
 *
 *   VmpRequest  builds one message: header fields and IEs in order; the
 *               bytes can be sent whole, split at chosen offsets, or cut.
 *   VmpFrame    one message read back: the header as it came, the body,
 *               and the IEs the body holds (bounded parse).
 *   VmpClient   one TCP connection or UDP socket: send, read frames,
 *               wait for the response of a sequence number or for a
 *               notification (frames that arrive meanwhile are kept), bind
 *               for notifications, tell whether the gateway closed it.
 *
 * Waits are bounded in real time (milliseconds); nothing here sleeps
 * through a protocol time-out: tests drive the platform clock for those.
 */
#ifndef NVR_TESTS_SUPPORT_VMP_CLIENT_H
#define NVR_TESTS_SUPPORT_VMP_CLIENT_H

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/bp/bp_msg.h"
#include "src/vmp_msg/vmp_types.h"
#include "tests/support/test_wait.h"

struct VmpIe {
    uint16_t u16Type = 0;
    std::vector<uint8_t> vecBody;
};

class VmpRequest {
public:
    /* A request (u8Type 0) of a command with the client's sequence number. */
    VmpRequest(uint16_t u16Command, uint32_t u32Seq);

    VmpRequest &Type(uint8_t u8Type);
    VmpRequest &Status(uint16_t u16Status);
    VmpRequest &LoginId(uint32_t u32LoginID);
    /* u8ByteOrder 1: u32ContentLength is written big-endian. */
    VmpRequest &BigEndianLength(bool bBig = true);
    /* Announce this content length instead of the real one (lying headers). */
    VmpRequest &ContentLength(uint32_t u32Len);
    VmpRequest &Ie(uint16_t u16Type, const void *pBody, size_t ulLen);
    template <class T>
    VmpRequest &Ie(uint16_t u16Type, const T &stBody)
    {
        return Ie(u16Type, &stBody, sizeof(T));
    }
    /* IE 2 with a user name, login id and a declared client address. */
    VmpRequest &UserLog(uint32_t u32LoginID, const char *pszUser = "admin", const char *pszAddr = "0.0.0.0");
    /* Raw body bytes after the IEs (e.g. a body of N bytes). */
    VmpRequest &Raw(const std::vector<uint8_t> &vecBytes);

    uint16_t Command() const { return m_stHead.u16Command; }
    uint32_t Seq() const { return m_stHead.u32SeqNum; }
    /* The whole message as it goes on the wire. */
    std::vector<uint8_t> Bytes() const;

private:
    BP_MSG_HEAD_S m_stHead{};
    std::vector<uint8_t> m_vecBody;
    bool m_bLenSet = false;
    uint32_t m_u32Len = 0;
};

struct VmpFrame {
    BP_MSG_HEAD_S stHead{};
    std::vector<uint8_t> vecBody;
    std::vector<VmpIe> vecIes; /* every whole IE the body holds, in order */

    /* First IE of the type, nullptr when absent. */
    const VmpIe *FindIe(uint16_t u16Type) const;
    /* The IE's body copied into *pst; false unless the IE is there and at
     * least sizeof(T) long. */
    template <class T>
    bool IeAs(uint16_t u16Type, T *pst) const
    {
        const VmpIe *pstIe = FindIe(u16Type);
        if (pstIe == nullptr || pstIe->vecBody.size() < sizeof(T))
            return false;
        memcpy(static_cast<void *>(pst), pstIe->vecBody.data(), sizeof(T));
        return true;
    }
    bool IsNotify() const;
};

/* Parses one whole message (header, body, IEs); false unless the bytes
 * begin with the flag and hold exactly 36 + content length bytes. */
bool VmpParseFrame(const uint8_t *pu8Data, size_t ulLen, VmpFrame *pstFrame);

/* IE 2's body. */
VMP_USER_LOG_INFO_S VmpUserLogBody(uint32_t u32LoginID, const char *pszUser = "admin",
                                   const char *pszAddr = "0.0.0.0");

/* A port for a server the test configures before it starts (a recorder
 * port in the settings, a peer's command line): free for TCP and UDP on
 * every address, and this process's alone until it exits: no other test
 * process is handed it and no process's bind to port 0 or connect is given
 * it, so it is still free when the server binds it later. The process
 * itself is handed it again only after some sixty others, and only once
 * nothing is bound to it. 0 when none is left. */
uint16_t VmpFreePort();
/* The first of u16Count (at most 16) consecutive such ports. */
uint16_t VmpFreePorts(uint16_t u16Count);
/* One such port for the whole process that nothing listens on: where a
 * camera record or address of a test names no camera of the test. A
 * built-in port (80, 554 ...) instead may be another test's recorder,
 * which would be sent the camera's login. */
uint16_t VmpClosedPort();
/* Whether some process has bound UDP port u16Port on some address, IPv4
 * or IPv6 (a peer given the port is up), read from the kernel's tables
 * without touching the port: a probe that bound the port, for the moment
 * it held it, would make the peer's own bind fail. */
bool VmpUdpPortBound(uint16_t u16Port);

class VmpClient {
public:
    VmpClient() = default;
    ~VmpClient();
    VmpClient(const VmpClient &) = delete;
    VmpClient &operator=(const VmpClient &) = delete;

    /* TCP connection (with TCP_NODELAY so split writes leave one by one). */
    bool Connect(uint16_t u16Port, const char *pszHost = "127.0.0.1");
    /* UDP socket aimed at the gateway's port. */
    bool OpenUdp(uint16_t u16Port, const char *pszHost = "127.0.0.1");
    /* The same from a local address of the caller's choice (127.0.0.x: a
     * client of another address on loopback). */
    bool ConnectFrom(uint16_t u16Port, const char *pszFrom, const char *pszHost = "127.0.0.1");
    bool OpenUdpFrom(uint16_t u16Port, const char *pszFrom, const char *pszHost = "127.0.0.1");
    /* Takes a connected TCP socket (e.g. the client end of a hand-over). */
    void Adopt(int s32Fd);
    /* TCP connection with a receive window of about s32RcvBuf bytes: a
     * client that is slow to take its answers (tests that never read). */
    bool ConnectSmallWindow(uint16_t u16Port, int s32RcvBuf = 4096);
    void Close();
    int Fd() const { return m_s32Fd; }
    bool IsUdp() const { return m_bUdp; }

    /* A fresh sequence number of this client (1, 2, ...). */
    uint32_t NextSeq() { return ++m_u32Seq; }

    /* TCP: all bytes; UDP: one datagram. */
    bool SendBytes(const void *pData, size_t ulLen);
    bool Send(const VmpRequest &stReq) { auto v = stReq.Bytes(); return SendBytes(v.data(), v.size()); }
    /* TCP: the bytes in pieces cut at the offsets, u32GapMs apart, so that
     * the gateway reads each piece on its own. */
    bool SendSplit(const std::vector<uint8_t> &vecBytes, const std::vector<size_t> &vecOffsets,
                   uint32_t u32GapMs = 40);

    /* Next frame (from the backlog first). */
    bool ReadFrame(VmpFrame *pstFrame, uint32_t u32Ms);
    /* The response (u8Type 2 or 3) with that sequence number; other frames
     * are kept for later. */
    bool WaitResponse(uint32_t u32Seq, VmpFrame *pstFrame, uint32_t u32Ms);
    /* The next notification of that command (5, 7, 109, 106, 207). */
    bool WaitNotify(uint16_t u16Command, VmpFrame *pstFrame, uint32_t u32Ms);
    /* Send and wait for its response. */
    bool Call(const VmpRequest &stReq, VmpFrame *pstRsp, uint32_t u32Ms = kTestWaitMs);
    /* Bind (command 3) for notifications with a login id: the response. */
    bool Bind(uint32_t u32LoginID, VmpFrame *pstRsp, uint32_t u32Ms = kTestWaitMs);
    /* True when no frame at all arrives within u32Ms (the backlog counts). */
    bool Silent(uint32_t u32Ms);
    /* TCP: true when the gateway closed or reset the connection within
     * u32Ms (pending frames are read and kept). */
    bool PeerClosed(uint32_t u32Ms);
    /* Frames read but not yet handed out. */
    size_t Backlog() const { return m_dqFrames.size(); }

private:
    bool ConnectWith(uint16_t u16Port, const char *pszHost, int s32RcvBuf, const char *pszFrom = nullptr);
    bool OpenUdpWith(uint16_t u16Port, const char *pszHost, const char *pszFrom);
    /* Reads once (up to u32Ms); false on time-out, error or end. */
    bool Fill(uint32_t u32Ms);
    bool TakeFrame(VmpFrame *pstFrame);

    int m_s32Fd = -1;
    bool m_bUdp = false;
    bool m_bEof = false;
    uint32_t m_u32Seq = 0;
    std::vector<uint8_t> m_vecIn;
    std::deque<VmpFrame> m_dqFrames;
};

#endif
