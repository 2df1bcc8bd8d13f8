/*
 * nvrmt: lists and runs the maintenance commands of a running nvrcore over
 * its local control socket.
 *
 *   nvrmt [--root DIR] [--timeout SEC] list
 *   nvrmt [--root DIR] [--timeout SEC] run <module> <command words...> [parameters...]
 *
 * The command's output goes to stdout. Exit status: 0 success, 1 the
 * command was refused or failed (its code and text on stderr), 2 usage,
 * 3 no connection or a broken answer.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bp/bp_mt_proto.h"
#include "platform/bp/bp_sock_local.h"
#include "platform/sys/sys_path.h"

namespace {

// Success is a plain 0 in the code. Status 2 is returned only before the connection is opened, so
// it means no request was sent.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitConn = 3;

// Hands back the exit status so that a caller can print and leave in one statement. It writes to
// stderr because stdout is kept for the command's output.
int MtToolUsage()
{
    fprintf(stderr, "usage: nvrmt [--root DIR] [--timeout SEC] list\n"
                    "       nvrmt [--root DIR] [--timeout SEC] run <module> <command words...> [parameters...]\n");
    return kExitUsage;
}

void MtToolHelp()
{
    printf("usage: nvrmt [--root DIR] [--timeout SEC] COMMAND\n"
           "Maintenance commands of a running nvrcore, over its control socket under DIR (default /;\n"
           "a relative DIR is taken from the current directory).\n"
           "  list                          every module's maintenance commands, one a line\n"
           "  run MODULE WORDS... [PARAMS]  run one of them (e.g. run alarm info); its output on stdout\n"
           "  --timeout SEC                 how long to wait for the answer (default 60, at most 3600)\n"
           "Exit status 0; 1 refused or failed (code and text on stderr); 2 usage; 3 no recorder or a broken "
           "answer.\n");
}

// send() may take only part of the data, so the loop resumes at ulOff: if 12 of 20 bytes go out,
// the next call offers the last 8. On false, main reads errno for the message.
bool MtToolSendAll(int s32Fd, const std::string &str)
{
    size_t ulOff = 0;
    while (ulOff < str.size()) {
        // Without MSG_NOSIGNAL, a peer that has closed would kill the process with SIGPIPE instead
        // of giving an error to report.
        ssize_t n = send(s32Fd, str.data() + ulOff, str.size() - ulOff, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        ulOff += static_cast<size_t>(n);
    }
    return true;
}

/* Prints the answer's output and returns the exit status. */
int MtToolReadAnswer(int s32Fd, int s32TimeoutMs)
{
    std::string strBuf;
    char acChunk[4096];
    for (;;) {
        size_t ulNl;
        // Every complete line already received is handled before waiting again, since poll() would
        // not wake for data that has left the socket. With "a\nb\nc" buffered, two lines are taken
        // and "c" stays until its newline arrives.
        while ((ulNl = strBuf.find('\n')) != std::string::npos) {
            std::string strLine = strBuf.substr(0, ulNl);
            strBuf.erase(0, ulNl + 1);
            std::string strText;
            uint32_t u32Code = 0;
            switch (BP_MT_ProtoParseLine(strLine, &strText, &u32Code)) {
            case 1:
                // Written by length, so a zero byte in the text does not cut it short. The newline
                // removed by the split is put back next.
                fwrite(strText.data(), 1, strText.size(), stdout);
                fputc('\n', stdout);
                break;
            case 2:
                // stdout may be buffered and stderr is not. Flushing first keeps the output ahead
                // of the error text when both go to the same place.
                fflush(stdout);
                if (u32Code == 0)
                    return 0;
                fprintf(stderr, "nvrmt: error %u: %s\n", u32Code, strText.c_str());
                return kExitFailed;
            default:
                fprintf(stderr, "nvrmt: broken answer\n");
                return kExitConn;
            }
        }
        struct pollfd stPfd = {.fd = s32Fd, .events = POLLIN, .revents = 0};
        // The timeout applies to each wait and starts afresh after every chunk, so it limits
        // silence, not the total running time.
        int n = poll(&stPfd, 1, s32TimeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            fprintf(stderr, "nvrmt: no answer in time\n");
            return kExitConn;
        }
        // A failed poll() is turned into -1 without reading, so it shares the error path below.
        ssize_t r = n > 0 ? recv(s32Fd, acChunk, sizeof(acChunk), 0) : -1;
        if (r < 0 && errno == EINTR)
            continue;
        // A close by the peer (0) is an error here, because only a result line of kind 2 completes
        // an answer. Cut-off output therefore never counts as success.
        if (r <= 0) {
            fprintf(stderr, "nvrmt: connection closed before the end of the answer\n");
            return kExitConn;
        }
        strBuf.append(acChunk, static_cast<size_t>(r));
    }
}

/* A relative root is the caller's, from the current directory (it must
 * exist); "" when it does not. */
std::string MtToolAbsolute(const char *pszRoot)
{
    // An absolute path is passed on as it is, with no check that it exists.
    if (pszRoot[0] == '/')
        return pszRoot;
    char acReal[PATH_MAX];
    return pszRoot[0] != '\0' && realpath(pszRoot, acReal) != nullptr ? acReal : "";
}

} // namespace

int main(int argc, char **argv)
{
    int s32TimeoutSec = 60;
    int i = 1;
    // Options must come before the command: the first word not recognised ends the loop, and later
    // words belong to the command. An option lacking its value also stops here and is then refused
    // as an unknown command.
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            const std::string strRoot = MtToolAbsolute(argv[++i]);
            if (strRoot.empty() || SYS_SetRoot(strRoot.c_str()) != 0) {
                fprintf(stderr, "nvrmt: --root %s: %s\n", argv[i],
                        strRoot.empty() ? "no such directory" : "a root has no \"..\" parts");
                return kExitUsage;
            }
        } else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            s32TimeoutSec = atoi(argv[++i]);
            // atoi() gives 0 for text without a leading number, which this refuses. The upper
            // limit keeps the later conversion to milliseconds small, at most 3600000, well within
            // an int.
            if (s32TimeoutSec <= 0 || s32TimeoutSec > 3600)
                return MtToolUsage();
        } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            MtToolHelp();
            return 0;
        } else {
            break;
        }
    }
    if (i >= argc)
        return MtToolUsage();

    std::string strReq;
    if (strcmp(argv[i], "list") == 0 && i + 1 == argc) {
        strReq = "list";
    } else if (strcmp(argv[i], "run") == 0 && i + 2 < argc) {
        strReq = "run";
        for (int j = i + 1; j < argc; ++j) {
            /* Words travel blank-separated on one line. */
            for (const char *p = argv[j]; *p != '\0'; ++p) {
                // The cast matters where char is signed: bytes from 0x80 up would be negative and
                // UTF-8 text would be refused. A newline let through would end the request line
                // early.
                if (static_cast<unsigned char>(*p) <= ' ') {
                    fprintf(stderr, "nvrmt: blank or control character in \"%s\"\n", argv[j]);
                    return kExitUsage;
                }
            }
            // An empty word would leave only a doubled blank in the request, so it is refused.
            if (argv[j][0] == '\0')
                return MtToolUsage();
            strReq += ' ';
            strReq += argv[j];
        }
    } else {
        return MtToolUsage();
    }
    strReq += '\n';
    // The size compared includes the closing newline.
    if (strReq.size() > BP_MT_PROTO_MAX_LINE) {
        fprintf(stderr, "nvrmt: request too long\n");
        return kExitUsage;
    }

    int s32Fd = BP_SOCK_ConnectLocal(BP_MT_SOCK_PATH);
    if (s32Fd < 0) {
        // Saved first, because building the path for the message may change errno.
        int s32Err = errno;
        fprintf(stderr, "nvrmt: cannot connect to %s: %s\n", SYS_Path(BP_MT_SOCK_PATH).c_str(), strerror(s32Err));
        return kExitConn;
    }
    int s32Exit = kExitConn;
    if (MtToolSendAll(s32Fd, strReq))
        s32Exit = MtToolReadAnswer(s32Fd, s32TimeoutSec * 1000);
    else
        fprintf(stderr, "nvrmt: cannot send the request: %s\n", strerror(errno));
    close(s32Fd);
    return s32Exit;
}
