/*
 * Loopback UDP ports for the media tests: a bound socket, a free port
 * pair, whether a receiver holds its pair.
 */
#ifndef NVR_TESTS_MEDIA_MEDIA_UDP_H
#define NVR_TESTS_MEDIA_MEDIA_UDP_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "tests/support/vmp_client.h"

/* An even port, with the one after it (RTP takes the pair), kept free for
 * this test process (VmpFreePorts): a receiver started later binds them. */
inline uint16_t MdFreeUdpPort()
{
    const uint16_t u16First = VmpFreePorts(3);
    return u16First == 0 ? 0 : static_cast<uint16_t>((u16First + 1u) & ~1u);
}

/* A UDP socket bound to a free loopback port (the port out). The port is
 * an MdFreeUdpPort one, not an ephemeral one: a test that closes the
 * socket and hands the port to ffprobe (which binds it and the one after
 * it for RTCP) must not find either taken by another process's
 * ephemeral bind in between. */
inline int MdUdpBound(uint16_t *pu16Port)
{
    /* Not inherited: a child the test starts meanwhile (ffmpeg, ffprobe)
     * would hold the port after the test closed it. */
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in st{};
    st.sin_family = AF_INET;
    st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    st.sin_port = htons(MdFreeUdpPort());
    if (st.sin_port == 0 || bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)) != 0) {
        st.sin_port = 0;
        bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st));
    }
    socklen_t ul = sizeof(st);
    getsockname(s32Fd, reinterpret_cast<sockaddr *>(&st), &ul);
    *pu16Port = ntohs(st.sin_port);
    return s32Fd;
}

/* The receiver holds both ports of its RTP pair (ffprobe listens: it
 * binds the RTP port, then the next one for RTCP), read from the kernel's
 * socket tables. Binding the port to find out held it, however briefly,
 * and a receiver binding it at that moment failed ("bind failed: Address
 * already in use"). */
inline bool MdRtpPairTaken(uint16_t u16Port)
{
    return VmpUdpPortBound(u16Port) && VmpUdpPortBound(static_cast<uint16_t>(u16Port + 1));
}

/* A datagram with what the kernel says of it, for a socket with
 * SO_TIMESTAMPNS (and SO_RXQ_OVFL) on: *ps64Ns its arrival on the host's
 * real-time clock in ns (0: no stamp), *pu32Drops (may be null) what the
 * socket had dropped for want of room by then (left as it was when the
 * datagram says nothing). Returns recvmsg's length. */
inline ssize_t MdRecvStamped(int s32Fd, uint8_t *pu8, size_t ulLen, int s32Flags, int64_t *ps64Ns,
                             uint32_t *pu32Drops)
{
    alignas(cmsghdr) char acCtl[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(uint32_t))];
    iovec stIov{pu8, ulLen};
    msghdr stMsg{};
    stMsg.msg_iov = &stIov;
    stMsg.msg_iovlen = 1;
    stMsg.msg_control = acCtl;
    stMsg.msg_controllen = sizeof(acCtl);
    const ssize_t lLen = recvmsg(s32Fd, &stMsg, s32Flags);
    *ps64Ns = 0;
    if (lLen < 0)
        return lLen;
    for (cmsghdr *pst = CMSG_FIRSTHDR(&stMsg); pst != nullptr; pst = CMSG_NXTHDR(&stMsg, pst)) {
        if (pst->cmsg_level != SOL_SOCKET)
            continue;
        if (pst->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stTs{};
            memcpy(&stTs, CMSG_DATA(pst), sizeof(stTs));
            *ps64Ns = stTs.tv_sec * 1000000000LL + stTs.tv_nsec;
        } else if (pst->cmsg_type == SO_RXQ_OVFL && pu32Drops != nullptr) {
            memcpy(pu32Drops, CMSG_DATA(pst), sizeof(*pu32Drops));
        }
    }
    return lLen;
}

#endif
