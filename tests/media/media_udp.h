/*
 * Loopback UDP ports for the media tests: a bound socket, a free port
 * pair, whether someone holds a port.
 */
#ifndef NVR_TESTS_MEDIA_MEDIA_UDP_H
#define NVR_TESTS_MEDIA_MEDIA_UDP_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

/* A UDP socket bound to a free loopback port (the port out). */
inline int MdUdpBound(uint16_t *pu16Port)
{
    int s32Fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in st{};
    st.sin_family = AF_INET;
    st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st));
    socklen_t ul = sizeof(st);
    getsockname(s32Fd, reinterpret_cast<sockaddr *>(&st), &ul);
    *pu16Port = ntohs(st.sin_port);
    return s32Fd;
}

/* An even port that was free a moment ago (RTP takes the pair). */
inline uint16_t MdFreeUdpPort()
{
    uint16_t u16Port = 0;
    close(MdUdpBound(&u16Port));
    return static_cast<uint16_t>(u16Port & ~1u);
}

/* Someone holds the loopback UDP port (ffprobe listens). */
inline bool MdPortTaken(uint16_t u16Port)
{
    int s32Fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in st{};
    st.sin_family = AF_INET;
    st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    st.sin_port = htons(u16Port);
    const bool bTaken = bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)) != 0;
    close(s32Fd);
    return bTaken;
}

#endif
