/*
 * The maintenance socket protocol. The input is what a client sends on the
 * control socket; the server's own loop answers it over a socket pair
 * (commands of a system set run as the main loop runs them). Every answer
 * line must parse on the client side, every request line that the server
 * took gets exactly one end line, and the output stuffing must give back
 * any text unchanged.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_mt.h"
#include "platform/bp/bp_mt_proto.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

uint32_t g_hSet = 0;

/* The main loop's part: runs queued system-set commands. */
void ExecLoop()
{
    for (;;) {
        if (BP_MT_WaitSysMtCmd(g_hSet, 1000) != 0)
            (void)BP_MT_ExecSysMtCmd(g_hSet);
    }
}

/* Sends the request bytes and collects every answer byte until the server
 * closes, without ever blocking one side on the other. */
std::string Exchange(int s32Fd, const uint8_t *pu8, size_t ulLen)
{
    std::string strIn;
    size_t ulSent = 0;
    bool bShut = false;
    for (;;) {
        if (ulSent == ulLen && !bShut) {
            shutdown(s32Fd, SHUT_WR);
            bShut = true;
        }
        struct pollfd stPfd = {.fd = s32Fd, .events = static_cast<short>(POLLIN | (bShut ? 0 : POLLOUT)), .revents = 0};
        if (poll(&stPfd, 1, -1) < 0)
            continue;
        if ((stPfd.revents & POLLOUT) != 0 && !bShut) {
            ssize_t n = send(s32Fd, pu8 + ulSent, ulLen - ulSent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                ulSent += static_cast<size_t>(n);
            else if (n < 0 && errno == EPIPE)
                ulSent = ulLen; /* the server closed: a request was too long */
        }
        if ((stPfd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char acBuf[4096];
            ssize_t n = recv(s32Fd, acBuf, sizeof(acBuf), MSG_DONTWAIT);
            if (n > 0)
                strIn.append(acBuf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                return strIn;
        }
    }
}

void CheckAnswers(const std::string &strIn, size_t ulSure, size_t ulLines)
{
    size_t ulEnds = 0;
    size_t ulPos = 0;
    while (ulPos < strIn.size()) {
        size_t ulNl = strIn.find('\n', ulPos);
        FUZZ_CHECK(ulNl != std::string::npos); /* every answer ends with a whole line */
        std::string strOut;
        uint32_t u32Code = 0;
        int s32Kind = BP_MT_ProtoParseLine(strIn.substr(ulPos, ulNl - ulPos), &strOut, &u32Code);
        FUZZ_CHECK(s32Kind != 0);
        if (s32Kind == 2)
            ++ulEnds;
        ulPos = ulNl + 1;
    }
    /* One end line per request taken, plus one for a refused long line. */
    FUZZ_CHECK(ulEnds >= ulSure && ulEnds <= ulLines + 1);
}

/* Output lines survive stuffing. */
void CheckStuffing(const std::string &strText)
{
    std::string strStuffed = BP_MT_ProtoStuff(strText);
    std::string strBack;
    size_t ulPos = 0;
    while (ulPos < strStuffed.size()) {
        size_t ulNl = strStuffed.find('\n', ulPos);
        FUZZ_CHECK(ulNl != std::string::npos);
        std::string strOut;
        uint32_t u32Code = 0;
        FUZZ_CHECK(BP_MT_ProtoParseLine(strStuffed.substr(ulPos, ulNl - ulPos), &strOut, &u32Code) == 1);
        strBack += strOut + "\n";
        ulPos = ulNl + 1;
    }
    std::string strExpect = strText;
    if (!strExpect.empty() && strExpect.back() != '\n')
        strExpect += '\n';
    FUZZ_CHECK(strBack == strExpect);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    if (BP_MT_RegSysMtCmd("coresys", "System commands", &g_hSet) != 0)
        FuzzFail("BP_MT_RegSysMtCmd");
    std::thread(ExecLoop).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize > 16384)
        return -1;
    int aFd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, aFd) != 0)
        FuzzFail("socketpair");
    std::thread thrServer([s32Fd = aFd[1]] {
        BP_MT_ServeConn(s32Fd);
        close(s32Fd);
    });
    std::string strIn = Exchange(aFd[0], pu8Data, ulSize);
    thrServer.join();
    close(aFd[0]);
    BP_LOG_SetLevel(BP_LOG_SEVERE); /* a "loglevel" request may have changed it */

    /* Lines within the limit are always answered; one somewhat longer may
     * be answered or refused depending on how the reads fall. */
    std::string strData(reinterpret_cast<const char *>(pu8Data), ulSize);
    size_t ulSure = 0;
    size_t ulPos = 0;
    for (;;) {
        size_t ulNl = strData.find('\n', ulPos);
        if (ulNl == std::string::npos || ulNl - ulPos > BP_MT_PROTO_MAX_LINE)
            break;
        ++ulSure;
        ulPos = ulNl + 1;
    }
    size_t ulLines = static_cast<size_t>(std::count(strData.begin(), strData.end(), '\n'));
    CheckAnswers(strIn, ulSure, ulLines);
    CheckStuffing(strData);
    return 0;
}
