/*
 * Lets a test hand open descriptors to a server over a Unix stream socket, and supplies small
 * socket helpers for checking the result. A WebServerSim holds one connection: Connect must
 * succeed before anything can be sent, and HandOver is a thin layer that packs its number and
 * passes it to SendRaw. The free functions need no such object: one counts descriptors, one builds
 * a connected TCP pair, and one waits for data or the end of a stream.
 */
#include "tests/support/webserver_sim.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/bp/bp_sock.h"
#include "platform/sys/sys_path.h"

WebServerSim::~WebServerSim()
{
    Close();
}

/* Deliberately its own connect: a peer that shares no code with the server
 * it tests. */
bool WebServerSim::Connect()
{
    Close();
    std::string strPath = SYS_Path(BP_SOCK_PATH);
    struct sockaddr_un stAddr = {};
    stAddr.sun_family = AF_UNIX;
    // The length test leaves room for the terminating NUL: with a 108-byte sun_path the longest
    // path accepted is 107 characters, so the copy of size + 1 bytes always fits.
    if (strPath.empty() || strPath.size() >= sizeof(stAddr.sun_path))
        return false;
    memcpy(stAddr.sun_path, strPath.c_str(), strPath.size() + 1);
    m_s32Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_s32Fd < 0)
        return false;
    if (connect(m_s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        Close();
        return false;
    }
    return true;
}

bool WebServerSim::HandOver(uint32_t u32Kind, int s32Fd)
{
    // Lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
    uint8_t au8Kind[4] = {static_cast<uint8_t>(u32Kind), static_cast<uint8_t>(u32Kind >> 8),
                          static_cast<uint8_t>(u32Kind >> 16), static_cast<uint8_t>(u32Kind >> 24)};
    return SendRaw(au8Kind, sizeof(au8Kind), {s32Fd});
}

bool WebServerSim::SendRaw(const void *pData, size_t ulLen, const std::vector<int> &vecFds)
{
    if (m_s32Fd < 0)
        return false;
    struct iovec stIov = {.iov_base = const_cast<void *>(pData), .iov_len = ulLen};
    struct msghdr stMsg = {};
    stMsg.msg_iov = &stIov;
    stMsg.msg_iovlen = 1;
    std::vector<char> vecCtl;
    if (!vecFds.empty()) {
        // CMSG_SPACE counts the padding after the data and sizes the buffer; CMSG_LEN below leaves
        // that padding out. For one descriptor on 64-bit Linux that is 24 bytes against 20.
        vecCtl.assign(CMSG_SPACE(sizeof(int) * vecFds.size()), 0);
        stMsg.msg_control = vecCtl.data();
        stMsg.msg_controllen = vecCtl.size();
        struct cmsghdr *pstCmsg = CMSG_FIRSTHDR(&stMsg);
        pstCmsg->cmsg_level = SOL_SOCKET;
        pstCmsg->cmsg_type = SCM_RIGHTS;
        pstCmsg->cmsg_len = CMSG_LEN(sizeof(int) * vecFds.size());
        memcpy(CMSG_DATA(pstCmsg), vecFds.data(), sizeof(int) * vecFds.size());
    }
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a peer that has gone into a false return instead of a SIGPIPE that
        // would end the test process. A short send also counts as failure and is not resumed.
        n = sendmsg(m_s32Fd, &stMsg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(ulLen);
}

void WebServerSim::Close()
{
    if (m_s32Fd >= 0)
        close(m_s32Fd);
    // Resetting to -1 makes a second Close harmless, which Connect and the destructor rely on.
    m_s32Fd = -1;
}

size_t TestCountOpenFds()
{
    size_t ulCount = 0;
    DIR *pDir = opendir("/proc/self/fd");
    if (pDir == nullptr)
        return 0;
    while (struct dirent *pEnt = readdir(pDir)) {
        if (pEnt->d_name[0] != '.')
            ++ulCount;
    }
    closedir(pDir);
    return ulCount - 1; /* the directory's own descriptor */
}

bool TestTcpPair(int *ps32Client, int *ps32Server)
{
    int s32Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s32Listen < 0)
        return false;
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stAddr.sin_port = 0;
    socklen_t ulLen = sizeof(stAddr);
    bool bOk = bind(s32Listen, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) == 0 &&
               listen(s32Listen, 1) == 0 &&
               getsockname(s32Listen, reinterpret_cast<struct sockaddr *>(&stAddr), &ulLen) == 0;
    int s32Client = bOk ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    // One thread can do both ends: the kernel completes the connection from the listen queue, so
    // connect returns before accept4 is called. The port in stAddr is the one getsockname filled
    // in.
    bOk = s32Client >= 0 && connect(s32Client, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) == 0;
    int s32Server = bOk ? accept4(s32Listen, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(s32Listen);
    if (s32Server < 0) {
        if (s32Client >= 0)
            close(s32Client);
        return false;
    }
    *ps32Client = s32Client;
    *ps32Server = s32Server;
    return true;
}

long TestReadWithin(int s32Fd, char *pBuf, size_t ulSize, uint32_t u32Ms)
{
    struct pollfd stPfd = {.fd = s32Fd, .events = POLLIN, .revents = 0};
    int n;
    do {
        n = poll(&stPfd, 1, static_cast<int>(u32Ms));
    } while (n < 0 && errno == EINTR);
    // A time-out and a poll error both end as -1; an interrupted poll starts again with the full
    // u32Ms.
    if (n <= 0)
        return -1;
    ssize_t r;
    do {
        r = read(s32Fd, pBuf, ulSize);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return errno == ECONNRESET ? 0 : -1; /* a reset is the peer closing too */
    return static_cast<long>(r);
}
