/*
 * Local (Unix stream) sockets at system paths, shared by the platform's own
 * servers (socket hand-over, maintenance) and by their clients (tools/nvrmt,
 * the test peers); not for module code.
 */
#ifndef NVR_PLATFORM_BP_SOCK_LOCAL_H
#define NVR_PLATFORM_BP_SOCK_LOCAL_H

#include <cstdint>
#include <string>

/* Listens at the system path pszSysPath under the root, mode 0600 from the
 * first instant; the directory is created. A socket file left by an earlier
 * process is replaced; one that still answers belongs to a running process
 * and is left alone (100). *ps32Fd gets the listening socket
 * (close-on-exec, the caller's to close), *pstrPath the rooted path (the
 * caller's to unlink). 0, 100, 102 (path empty or too long) or 107. */
uint32_t BP_SOCK_ListenLocal(const char *pszSysPath, int s32Backlog, int *ps32Fd, std::string *pstrPath);
/* Connects to the system path under the root: the socket (close-on-exec,
 * the caller's), or -1 with errno set. */
int BP_SOCK_ConnectLocal(const char *pszSysPath);

/* A local server's two sockets: BP_SOCK_ListenLocal plus an eventfd
 * (close-on-exec) that the server thread polls to learn it must stop.
 * *ps32ListenFd, *ps32StopFd and *pstrPath as above; all are the caller's
 * and go back through BP_SOCK_CloseLocalServer. BP_SOCK_ListenLocal's
 * results, or 100 when the eventfd cannot be made (nothing left open). */
uint32_t BP_SOCK_OpenLocalServer(const char *pszSysPath, int s32Backlog, int *ps32ListenFd, int *ps32StopFd,
                                 std::string *pstrPath);
/* Closes both sockets from BP_SOCK_OpenLocalServer, sets them to -1 and
 * unlinks strPath. Only once the server thread has ended. */
void BP_SOCK_CloseLocalServer(int *ps32ListenFd, int *ps32StopFd, const std::string &strPath);

#endif
