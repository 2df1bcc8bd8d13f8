/*
 * Plays the web-server program's side of the socket hand-over: connects to
 * the process's hand-over socket under the current root and sends kinds
 * with descriptors attached, well-formed or not.
 */
#ifndef NVR_TESTS_SUPPORT_WEBSERVER_SIM_H
#define NVR_TESTS_SUPPORT_WEBSERVER_SIM_H

#include <cstddef>
#include <cstdint>
#include <vector>

class WebServerSim {
public:
    WebServerSim() = default;
    ~WebServerSim();
    WebServerSim(const WebServerSim &) = delete;
    WebServerSim &operator=(const WebServerSim &) = delete;

    /* Connects to "/var/run/nvrcore.xfer" under the root. */
    bool Connect();
    /* Sends the 4-byte little-endian kind with s32Fd attached. The kernel
     * passes a duplicate: s32Fd stays open here and is the caller's. */
    bool HandOver(uint32_t u32Kind, int s32Fd);
    /* Sends any bytes with any descriptors (none, several) in one sendmsg. */
    bool SendRaw(const void *pData, size_t ulLen, const std::vector<int> &vecFds);
    void Close();
    int Fd() const { return m_s32Fd; }

private:
    int m_s32Fd = -1;
};

/* Open descriptors of this process (entries of /proc/self/fd). */
size_t TestCountOpenFds();
/* A connected TCP pair on loopback (the listener binds port 0 and is closed
 * again). true with both ends set. */
bool TestTcpPair(int *ps32Client, int *ps32Server);
/* Waits up to u32Ms (real time) for the peer of s32Fd to close it or send;
 * returns the bytes read (0: end of stream or reset), or -1 when nothing
 * came. */
long TestReadWithin(int s32Fd, char *pBuf, size_t ulSize, uint32_t u32Ms);

#endif
